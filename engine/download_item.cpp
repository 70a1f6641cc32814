#include "engine/download_item.h"

#include "decompress/zlib_error.h"
#include "engine/download_threader.h"
#include "engine/following_decoder.h"
#include "engine/multi_downloader.h"
#include "engine/target_file.h"
#include "http/http_request.h"
#include "inet/resource_info.h"
#include "platform/code_page.h"
#include "platform/message_queue.h"
#include "platform/stored_form.h"
#include "util/file_names.h"
#include "util/internet_date.h"
#include "util/special_streams.h"
#include "util/text_utils.h"
#include "util/url_encoding.h"
#include "util/url_parser.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qn {

namespace {

bool IsFolderName(const std::string& Name) {
    return !Name.empty() && Name.back() == PathDelimiter;
}

// Whether a UTF-8 text holds a character that changes how a name looks without being seen: a C1
// control, a soft hyphen, a zero-width or joining character, a direction mark or override
// ("gpj.exe" shown as "exe.jpg"), a word joiner or a byte-order mark.
bool HasInvisibleCharacters(const std::string& Text) {
    for (size_t I = 0; I < Text.size(); ++I) {
        const auto C = static_cast<unsigned char>(Text[I]);
        if (C == 0xC2 && I + 1 < Text.size()) {
            const auto Next = static_cast<unsigned char>(Text[I + 1]);
            if (Next < 0xA0 || Next == 0xAD) return true;
        } else if (C == 0xD8 && I + 1 < Text.size() &&
                   static_cast<unsigned char>(Text[I + 1]) == 0x9C) {
            return true; // Arabic letter mark
        } else if ((C == 0xE2 || C == 0xEF) && I + 2 < Text.size()) {
            const unsigned Code =
                (C & 0x0F) << 12 | (Text[I + 1] & 0x3F) << 6 | (Text[I + 2] & 0x3F);
            if ((Code >= 0x200B && Code <= 0x200F) || (Code >= 0x202A && Code <= 0x202E) ||
                (Code >= 0x2060 && Code <= 0x2069) || Code == 0xFEFF ||
                (Code >= 0xFFF9 && Code <= 0xFFFB))
                return true;
        }
    }
    return false;
}

} // namespace

std::string PlainFileName(std::string Name) {
    const size_t Slash = Name.find_last_of("/\\");
    if (Slash != std::string::npos) Name.erase(0, Slash + 1);
    // A name that begins with a dot is hidden, and may be a shell's or a tool's settings.
    Name.erase(0, Name.find_first_not_of('.'));
    for (unsigned char C : Name)
        if (C < 32 || C == 127) return "";
    if (HasInvisibleCharacters(Name)) return "";
    return TqnTargetFile::ShortenedName(Name);
}

namespace {

// A URL's last path segment as a file name: decoded, when that gives a name that can stand in a
// folder as it is; else as it is written in the URL.
std::string DecodedUrlName(const std::string& Segment) {
    const std::string Decoded = PercentDecoded(Segment);
    if (Decoded == Segment || Decoded.find_first_of("/\\") != std::string::npos) return Segment;
    if (WideToMultiByte(CP_UTF8, MultiByteToWide(CP_UTF8, Decoded)) != Decoded) return Segment;
    return PlainFileName(Decoded) == Decoded ? Decoded : Segment;
}

} // namespace

namespace {

// The value of one parameter of a header value ("attachment; filename=\"a b\""), unquoted;
// empty when it is not there.
std::string ParameterValue(const std::string& Value, const std::string& Name) {
    size_t At = Value.find(';');
    while (At != std::string::npos) {
        size_t Start = Value.find_first_not_of(" \t", At + 1);
        if (Start == std::string::npos) return "";
        size_t Equals = Value.find('=', Start);
        if (Equals == std::string::npos) return "";
        const std::string Key = LowerCaseAscii(TrimBlanks(Value.substr(Start, Equals - Start)));
        size_t Pos = Value.find_first_not_of(" \t", Equals + 1);
        std::string Text;
        if (Pos != std::string::npos && Value[Pos] == '"') {
            for (++Pos; Pos < Value.size() && Value[Pos] != '"'; ++Pos) {
                if (Value[Pos] == '\\' && Pos + 1 < Value.size()) ++Pos;
                Text += Value[Pos];
            }
            At = Value.find(';', Pos);
        } else {
            At = Value.find(';', Equals);
            Text = TrimBlanks(Value.substr(
                Equals + 1, (At == std::string::npos ? Value.size() : At) - Equals - 1));
        }
        if (Key == Name) return Text;
    }
    return "";
}

// The run's error for a gzip-coded body its decoder gave up on; another failure is raised.
std::string DecodingErrorText(const std::exception_ptr& Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const EqnZLibError& Error) {
        return std::string("The gzip-coded body cannot be decoded: ") + Error.what();
    } catch (const EqnDecodedSizeError& Error) {
        return Format("%s (decoding stopped at %lld bytes)", Error.what(),
                      static_cast<long long>(Error.DecodedSize()));
    }
}

} // namespace

std::string ContentDispositionFileName(const std::string& ContentDisposition) {
    // RFC 6266: the extended form is preferred; it is charset'language'percent-encoded.
    const std::string Extended = ParameterValue(ContentDisposition, "filename*");
    const size_t First = Extended.find('\'');
    const size_t Second = First == std::string::npos ? First : Extended.find('\'', First + 1);
    if (Second != std::string::npos) {
        const std::string Charset = LowerCaseAscii(Extended.substr(0, First));
        std::string Name = PercentDecoded(Extended.substr(Second + 1));
        if (Charset == "iso-8859-1") Name = ConvertCodePage(Name, 28591, CP_UTF8); // ISO-8859-1
        if (Charset == "utf-8" || Charset == "iso-8859-1")
            if (std::string Plain = PlainFileName(Name); !Plain.empty()) return Plain;
    }
    return PlainFileName(ParameterValue(ContentDisposition, "filename"));
}

// What a data run's commit does off the owner thread, decided on it, and what came of it.
struct TqnCommitJob {
    TqnDownLoadItem* Item = nullptr;     // none once the item went before the commit ended
    std::string DigestAlgorithm, Digest; // the file's expected digest, when it has one
    std::thread Runner;
    TqnResumePlan Plan;
    bool Complete = false;         // every byte of the run is there
    bool Finish = false;           // the sibling becomes the local file
    bool RemovableSibling = false; // a part of it can never be resumed (no ranges)
    bool Decode = false;
    int64_t DecodedLimit = 0;
    TqnResourceInfo Info;
    double Date = 0; // the local file's date-time, when it is set
    std::unique_ptr<TqnResumeFileWriter> Resume;
    std::unique_ptr<TqnStream> Stream;
    // What came of it
    std::vector<std::string> Errors;
    bool Committed = false;
    bool SiblingRemoved = false;
};

// The item

TqnDownLoadItem::TqnDownLoadItem(TqnCollection* Collection)
    : TqnInternetItem(Collection), FMirrors(std::make_unique<TqnStringList>()),
      FPreviewText(std::make_unique<TqnStringList>()) {
    SetThreadCountDirect(5);
}

TqnDownLoadItem::~TqnDownLoadItem() {
    if (FCommit) {
        // Gone before its commit ended (outside its collection): the commit ends first, as it
        // uses the target, and nothing of it is reported.
        FCommit->Runner.join();
        FCommit->Item = nullptr;
        FCommit.reset();
        EndRunUnreported();
    }
    ReleaseTarget();
}

TqnCustomInternetControl* TqnDownLoadItem::GetControl() const {
    return static_cast<TqnDownLoadList*>(Collection())->Owner();
}

void TqnDownLoadItem::Assign(const TqnPersistent* Source) {
    TqnInternetItem::Assign(Source);
    if (auto Other = dynamic_cast<const TqnDownLoadItem*>(Source)) {
        FAllowCompression = Other->FAllowCompression;
        FMirrors->Assign(Other->FMirrors.get());
        FPieceHashes = Other->FPieceHashes;
    }
}

void TqnDownLoadItem::WriteProperties(TqnWriter& Writer) const {
    TqnInternetItem::WriteProperties(Writer);
    Writer.WriteBoolean("AllowCompression", FAllowCompression, true);
    if (FMirrors->Count() > 0) Writer.WriteString("Mirrors", FMirrors->Text());
}

void TqnDownLoadItem::ReadProperties(TqnReader& Reader) {
    TqnInternetItem::ReadProperties(Reader);
    FAllowCompression = Reader.ReadBoolean("AllowCompression", FAllowCompression);
    if (Reader.Has("Mirrors")) FMirrors->SetText(Reader.ReadString("Mirrors"));
}

void TqnDownLoadItem::SetURL(const std::string& Value) {
    if (Value == URL()) return;
    TqnInternetItem::SetURL(Value);
    TqnCustomInternetControl* Control = GetControl();
    const std::string Folder = GetLocalFolder();
    if ((Control && Control->IsLoading()) || Folder.empty()) return;
    TqnUrlParser Parser;
    std::string Name = Parser.LocalFileName(Value, Folder);
    const size_t Leaf = Name.rfind('/') + 1;
    Name = Name.substr(0, Leaf) + NameFromUrlSegment(Name.substr(Leaf));
    // A name with a query is the server's to give (Content-Disposition), not the URL's.
    FServerChoseName = false;
    SetLocalFile(Parser.Query().empty() && Parser.Fragment().empty() ? Name : "");
}

void TqnDownLoadItem::RenameLocalFile(const std::string& Value) {
    SetLocalFileDirect(Value);
}

bool TqnDownLoadItem::IsCompressedDownload() const {
    TqnCustomInternetControl* Control = GetControl();
    return !Control->DoNotGetResourceInfo() && FAllowCompression && ResourceInfo() &&
           ResourceInfo()->Compressed();
}

bool TqnDownLoadItem::GetCorrectResourceTime() const {
    auto* Control = dynamic_cast<TqnZovazAzidEdadaz*>(GetControl());
    return Control ? Control->CorrectResourceTime() : true;
}

int32_t TqnDownLoadItem::GetPreviewCharCount() const {
    auto* Control = dynamic_cast<TqnZovazAzidEdadaz*>(GetControl());
    return Control ? Control->PreviewCharCount() : 256;
}

void TqnDownLoadItem::SetExpectedDigest(const std::string& Algorithm, const std::string& Hex) {
    if (!Algorithm.empty() && !TqnTargetFile::KnowsDigest(Algorithm))
        throw EqnInternetError("Unknown digest algorithm: " + Algorithm, 0);
    FDigestAlgorithm = Algorithm;
    FDigest = Algorithm.empty() ? std::string() : Hex;
}

std::string TqnDownLoadItem::NameFromUrlSegment(const std::string& Segment) const {
    const TqnCustomInternetControl* Control = GetControl();
    return Control && Control->DecodeUrlNames() ? DecodedUrlName(Segment) : Segment;
}

std::string TqnDownLoadItem::GetLocalFolder() const {
    auto* Control = dynamic_cast<TqnZovazAzidEdadaz*>(GetControl());
    return Control ? Control->LocalFolder() : std::string();
}

void TqnDownLoadItem::DoDataTextProceed(TqnStringList* Text) {
    if (auto* Control = dynamic_cast<TqnZovazAzidEdadaz*>(GetControl()))
        Control->DoDataTextProceed(this, Text);
}

bool TqnDownLoadItem::HoldsTarget() const {
    return FTarget && FTarget->LocalFile() == LocalFile();
}

bool TqnDownLoadItem::TargetHeldElsewhere() const {
    return !LocalFile().empty() && !HoldsTarget() && TqnTargetFile::IsHeld(LocalFile());
}

void TqnDownLoadItem::OpenTarget() {
    if (!HoldsTarget()) FTarget = std::make_unique<TqnTargetFile>(LocalFile());
    try {
        FTarget->Open();
    } catch (...) {
        FTarget.reset(); // another writer's files are not this item's to tidy
        throw;
    }
}

void TqnDownLoadItem::ReleaseTarget() {
    FDecoder.reset();
    FTarget.reset();
}

// Runs

bool TqnDownLoadItem::CanProcess() {
    FRefused = false;
    FRefusal.clear();
    bool Answer = TqnInternetItem::CanProcess();
    if (Answer && ResourceInfo() && ResourceInfo()->Size() > 0 &&
        !IsSizeInRange(ResourceInfo()->Size())) {
        Answer = false;
        FRefusal = Format("The resource size (%lld bytes) is outside the allowed range",
                          static_cast<long long>(ResourceInfo()->Size()));
    }
    // One file, one writer: a target another download writes to is never shared.
    if (Answer && !Completing() && TargetHeldElsewhere())
        RenameLocalFile(TqnTargetFile::FreeName(LocalFile()));
    FRefused = !Answer;
    return Answer;
}

void TqnDownLoadItem::StartProcess(bool GetResourceInfoOnly) {
    if (!IsRerun()) {
        FOneSegment = false;
        FServerTrouble = false;
        FSources.Reset(URL(), *FMirrors);
    }
    FDataWanted = !GetResourceInfoOnly;
    FRefused = false;
    FAdmission.reset();
    FStreamChecked = false;
    TqnInternetItem::StartProcess(true);
}

void TqnDownLoadItem::SetStatus(TqnProcessStatus Value) {
    // A server dropped or a piece fetched again on the way is an error of the run.
    if (Value == psSuccess && FServerTrouble) Value = psErrors;
    if (DownloadPending() && Value != psUnknown && Value != psProcess && Value != psTerminated)
        Value = psProcess;
    // A file is done once it is under its name on the disk, not when its last byte came.
    if (FCommitPending && (Value == psSuccess || Value == psErrors)) Value = psProcess;
    TqnInternetItem::SetStatus(Value);
}

void TqnDownLoadItem::SetResourceInfo(TqnResourceInfo* Value) {
    TqnInternetItem::SetResourceInfo(Value);
    TqnResourceInfo* Info = ResourceInfo();
    if (!Info || GetControl()->DoNotGetResourceInfo()) return;
    if (Info->Size() == 0 || !Info->AllowsRanges()) ClearState();
    const std::string Folder = GetLocalFolder();
    const bool NoName = LocalFile().empty() || IsFolderName(LocalFile());
    // Named as soon as the information is in, also without a download: nothing is written yet.
    if (!NoName || Folder.empty()) return;
    std::string Name = ContentDispositionFileName(Info->ContentDisposition());
    FServerChoseName = !Name.empty();
    if (Name.empty() && (!Info->ContentDisposition().empty() || IsFolderName(LocalFile()))) {
        // A name the server gave that cannot stand in the folder: the URL's own, its query left
        // out, and for a URL of a folder the usual page name.
        TqnUrlParser Parser;
        Parser.Parse(URL());
        const std::string& Path = Parser.Path();
        const std::string Leaf = Path.substr(Path.rfind('/') + 1);
        Name = PlainFileName(NameFromUrlSegment(Leaf));
        FServerChoseName = !Parser.Query().empty();
        if (Name.empty()) Name = "index.html";
    }
    if (!Name.empty()) RenameLocalFile(EnsureTrailingBackslash(Folder) + Name);
}

void TqnDownLoadItem::AssignThreaderParams(TqnCustomThreader* Threader) {
    TqnInternetItem::AssignThreaderParams(Threader);
    Threader->DataLock = &FDataLock;
    Threader->AllowCompression = FAllowCompression;
}

void TqnDownLoadItem::AssignThreaderEvents(TqnCustomThreader* Threader) {
    TqnInternetItem::AssignThreaderEvents(Threader);
    auto* Downloader = dynamic_cast<TqnDownLoadThreader*>(Threader);
    if (Downloader && Downloader->GetResourceInfoOnly() && DownloadPending())
        Downloader->OnInformationRead = [this](TqnDownLoadThreader* Sender) {
            InformationRead(Sender);
        };
    if (Downloader && Downloader->OtherServer)
        Downloader->OnSourceValidators = [this](TqnDownLoadThreader* Sender) {
            if (Destroying() || Sender->Source >= FSources.Count()) return;
            FSources.At(Sender->Source).ETag = Sender->SourceETag;
            FSources.At(Sender->Source).LastModified = Sender->SourceLastModified;
        };
    // The size limit also holds for a resource whose size was not known in advance.
    auto Reported = Threader->OnDataItemProceed;
    Threader->OnDataItemProceed = [this, Reported](TqnCustomThreader* Sender, TqnResourceInfo* Info,
                                                   int64_t Position, const char* Data,
                                                   int32_t Size) {
        Reported(Sender, Info, Position, Data, Size);
        if (const auto* Worker = dynamic_cast<const TqnDownLoadThreader*>(Sender);
            Worker && FPieceCheck.Active()) {
            FPieceCheck.Served(Position - Size, Size, Worker->Source);
            CheckPieces(false);
        }
        SaveResumePlan();
        FollowStoredBytes();
        const int64_t Limit = GetControl()->MaxResourceSize();
        if (!FOversize && Limit > 0 && ResourceState()->BytesProceed() > Limit &&
            !(ResourceInfo() && ResourceInfo()->Size() > 0)) {
            FOversize = true;
            ReportError(Format("The resource is larger than the allowed %lld bytes",
                               static_cast<long long>(Limit)),
                        0);
            Stop();
        }
    };
}

std::unique_ptr<TqnCustomThreader> TqnDownLoadItem::CreateThreader(TqnStream* DataStream,
                                                                   bool GetResourceInfoOnly) {
    std::string Query;
    if (UseHttpRequest() && HttpRequest()) {
        std::string Body;
        const TqnStringList& Lines = HttpRequest()->GetBodyLines();
        for (int I = 0; I < Lines.Count(); ++I) Body += Lines[I] + "\r\n";
        Query = "?" + TrimBlanks(Body);
    }
    return CreateSourceWorker(Query, DataStream, GetResourceInfoOnly);
}

int TqnDownLoadItem::SegmentCount() const {
    const TqnResourceInfo* Info = ResourceInfo();
    const int64_t Size = Info ? Info->Size() : 0;
    if (Size <= 0 || !Info->AllowsRanges() || UsesSharedConnection() || FOneSegment) return 1;
    const int64_t Batches = Size / std::max<int32_t>(BatchSize(), 1);
    return static_cast<int>(std::clamp<int64_t>(Batches, 1, ThreadCount()));
}

TqnStream* TqnDownLoadItem::GetDataStream() {
    const TqnResourceInfo* Info = ResourceInfo();
    const int64_t Size = Info ? Info->Size() : 0;
    if (TqnStream* Given = DataStream()) {
        // Only bytes that are there are resumed: an attached stream is looked at once a run.
        if (!std::exchange(FStreamChecked, true) && ResourceState()->Count() > 0 &&
            (Size <= 0 || Given->Size() != Size))
            ClearState();
        return Given;
    }
    FStreamChecked = true;
    if (LocalFile().empty() || IsFolderName(LocalFile())) {
        // A new memory stream holds none of the plan's bytes.
        ClearState();
        SetOwnDataStream(std::make_unique<TqnMemoryStream>());
        FTargetFileName.clear();
        return DataStream();
    }
    // The target was opened and locked as the data run began; what it holds is resumed only
    // when the plan is of this resource and the sibling has the resource's size.
    const bool Resume = ResourceState()->Count() > 0 && Size > 0 && FTarget->SiblingSize() == Size;
    if (!Resume) {
        ClearState();
        FTarget->TruncateSibling();
    }
    FTarget->CheckFreeSpace(Size);
    const std::string Target = FTarget->SiblingName();
    std::unique_ptr<TqnStream> Stream;
    if (Info && Info->AllowsRanges() && Size > 0) {
        // The file gets its length at once but its blocks only as bytes arrive: a server that
        // announces more than it sends takes no more of the disk than it sent.
        auto Mapping =
            std::make_unique<TqnFileMappingStream>(FTarget->DuplicateSibling(), Target, Size);
        // A view for each worker that writes at once, and one for a write across two views;
        // more would only hold pages in memory.
        Mapping->SetMaxViews(static_cast<size_t>(ThreadCount()) + 1);
        Stream = std::move(Mapping);
    } else
        Stream = std::make_unique<TqnFileStream>(FTarget->DuplicateSibling(), Target);
    FTargetFileName = Target;
    SetOwnDataStream(std::move(Stream));
    return DataStream();
}

void TqnDownLoadItem::LaunchSegments(TqnCustomThreader* InformationWorker, bool TakeOver) {
    // A plan begun again may store other bytes where the last one's were decoded.
    FDecoder.reset();
    // Nothing of a target is touched before its lock is held: not even its resume file.
    if (!DataStream() && !LocalFile().empty() && !IsFolderName(LocalFile())) {
        OpenTarget();
        FCommitPending = true;
    }
    TakeResumeFile();
    TqnStream* Stream = GetDataStream();
    const int64_t Size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    if (Stream && Size > 0 && Stream->Size() != Size) Stream->SetSize(Size);
    if (Stream && Size <= 0) Stream->SetSize(0); // nothing of an unknown size is resumed
    // Once the information worker is given a segment, its part of the run is done.
    const TqnProcessStatus Saved = TakeOver ? psSuccess : ResourceState()->LastStatus();
    ResourceState()->Init(Size, SegmentCount());
    ResourceState()->SetStatus(nullptr, Saved);
    StartDecoding();
    // Pieces are verified in the bytes as the server sends them: not in a coded body.
    FPieceCheck.Begin(FTarget && !IsCompressedDownload() ? FPieceHashes : TqnPieceHashes{}, Size);
    CheckPieces(true); // a resumed plan has bytes already
    TqnThreaderHolder* Informer = TakeOver ? HolderOf(InformationWorker) : nullptr;
    if (Informer) Informer->StateItem = nullptr; // it serves no segment unless given one here
    // A resumed plan may hold complete segments, and more segments than workers (split ones):
    // the others are taken by workers as they finish.
    int Started = 0;
    for (int I = 0; I < ResourceState()->Count() && Started < ThreadCount(); ++I) {
        TqnResourceStateItem* Segment = ResourceState()->Items(I);
        if (IsSegmentComplete(Segment)) continue;
        if (Informer && Segment->ResourcePos() + Segment->BytesProceed() == 0) {
            // The answer the information came with is this segment's: no second request.
            Informer->GetResourceInfoOnly = false;
            Informer->StateItem = Segment;
            BeginSegment(Informer, Segment);
            auto* Worker = static_cast<TqnDownLoadThreader*>(InformationWorker);
            Worker->SetResourceInfo(ResourceInfo());
            Worker->TakeFirstSegment(Stream,
                                     Segment->ResourceSize() > 0 ? Segment->ResourceSize() : -1);
            ResourceState()->SetStatus(Segment, psProcess);
            Informer = nullptr;
        } else {
            StartSegmentWorker(Segment, InformationWorker);
        }
        ++Started;
    }
    // Every byte is there already: one worker still ends the run as the segments would.
    if (Started == 0) StartSegmentWorker(ResourceState()->Items(0), InformationWorker);
    StartResumeFile();
}

bool TqnDownLoadItem::DataFollows() {
    const TqnProcessStatus Last = ResourceState()->LastStatus();
    if (!DownloadPending() || Last == psFailed || Last == psTerminated || StopRequested())
        return false;
    // The admission may ask the user (a file that exists): once a run.
    if (!FAdmission) FAdmission = CanProcess();
    return *FAdmission;
}

void TqnDownLoadItem::InformationRead(TqnDownLoadThreader* Worker) {
    TqnThreaderHolder* Holder = HolderOf(Worker);
    if (Destroying() || !Holder || Holder->Detached || !DataFollows()) return;
    EnterStage(rsTransfer);
    try {
        LaunchSegments(Worker, true);
    } catch (const std::exception& Error) {
        // The run fails here; the information worker's own end no longer tells of it.
        ReportError(Error.what(), 0, FailureDetail(Error));
        Holder->Detached = true;
        ResourceState()->SetStatus(Holder->StateItem, psFailed);
        SetStatus(ResourceState()->LastStatus());
    }
}

TqnResourceStateItem* TqnDownLoadItem::SplitLargestSegment(TqnCustomThreader* Free) {
    TqnDownLoadThreader* Worker = nullptr;
    TqnResourceStateItem* Segment = nullptr;
    int64_t Largest = 0;
    for (const auto& Holder : Holders()) {
        auto* Candidate = dynamic_cast<TqnDownLoadThreader*>(Holder->Threader);
        TqnResourceStateItem* Served = Holder->StateItem;
        if (!Candidate || Holder->Failed || Holder->Detached || Holder->Outrun || !Served ||
            Served->ResourceSize() <= 0)
            continue;
        const int64_t Left = Served->ResourceSize() - Served->BytesProceed();
        if (Left > Largest) {
            Largest = Left;
            Worker = Candidate;
            Segment = Served;
        }
    }
    if (!Worker) return nullptr;
    const int64_t End = Segment->ResourcePos() + Segment->ResourceSize();
    const int64_t Least = GetControl()->MinSegmentSize();
    int64_t Cut;
    {
        // The worker's position is read and its segment cut under the lock it writes under,
        // so that it stores no byte from the cut on.
        std::lock_guard<TqnCriticalSection> Guard(FDataLock);
        const int64_t Next = Worker->NextPosition();
        if (Next < Segment->ResourcePos()) return nullptr;
        if (End - Next < 2 * Least) return TakeOverSlowTail(Free);
        Cut = Next + (End - Next) / 2;
        Worker->CutSegment(Cut);
    }
    Segment->SetResourceSize(Cut - Segment->ResourcePos());
    TqnResourceStateItem* Upper = ResourceState()->Add();
    Upper->SetResourcePos(Cut);
    Upper->SetResourceSize(End - Cut);
    return Upper;
}

TqnResourceStateItem* TqnDownLoadItem::TakeOverSlowTail(TqnCustomThreader* Free) {
    // Judged on half a second of data at least: a worker that just began is not slow yet.
    constexpr int64_t JudgedAfterMs = 500;
    constexpr double NewRequestSeconds = 0.5;
    const TqnThreaderHolder* Taker = HolderOf(Free);
    if (!Taker) return nullptr;
    const int64_t Clock = Now();
    const double TakerRate = Taker->Rate(Clock);
    TqnThreaderHolder* Slowest = nullptr;
    double LongestWait = 0;
    for (const auto& Holder : Holders()) {
        const TqnResourceStateItem* Served = Holder->StateItem;
        if (Holder.get() == Taker || Holder->Failed || Holder->Detached || Holder->Outrun ||
            !Served || Served->ResourceSize() <= 0 || Clock - Holder->Began < JudgedAfterMs ||
            !dynamic_cast<TqnDownLoadThreader*>(Holder->Threader))
            continue;
        const int64_t Left = Served->ResourceSize() - Served->BytesProceed();
        const double Rate = Holder->Rate(Clock);
        const double Wait = Left <= 0 ? 0 : Rate > 0 ? static_cast<double>(Left) / Rate : 1e9;
        if (Wait > LongestWait) {
            LongestWait = Wait;
            Slowest = Holder.get();
        }
    }
    if (!Slowest || TakerRate <= 0) return nullptr;
    TqnResourceStateItem* Segment = Slowest->StateItem;
    const int64_t End = Segment->ResourcePos() + Segment->ResourceSize();
    const double TakerWait =
        static_cast<double>(End - Segment->ResourcePos() - Segment->BytesProceed()) / TakerRate +
        NewRequestSeconds;
    // Only a clear gain: the free worker, a new request included, ends it in half the time.
    if (LongestWait < 2 * TakerWait) return nullptr;
    auto* Worker = static_cast<TqnDownLoadThreader*>(Slowest->Threader);
    int64_t Next;
    {
        // Cut where the slow worker stands, under the lock it writes under: it stores no byte
        // from there on, so none is written twice.
        std::lock_guard<TqnCriticalSection> Guard(FDataLock);
        Next = Worker->NextPosition();
        if (Next < Segment->ResourcePos() || Next >= End) return nullptr;
        Worker->CutSegment(Next);
    }
    Segment->SetResourceSize(Next - Segment->ResourcePos());
    Slowest->Outrun = true;
    Worker->LetGo();
    TqnResourceStateItem* Tail = ResourceState()->Add();
    Tail->SetResourcePos(Next);
    Tail->SetResourceSize(End - Next);
    return Tail;
}

void TqnDownLoadItem::ProcessCompleted(TqnCustomThreader* Threader) {
    if (InformationFromAnotherServer(Threader)) return;
    if (std::exchange(FOversize, false)) {
        // Stopped for its size: a failure, not a stop the user asked for.
        for (int I = 0; I < ResourceState()->Count(); ++I)
            ResourceState()->SetStatus(ResourceState()->Items(I), psFailed);
        SetStatus(ResourceState()->LastStatus());
    }
    if (DataFollows()) {
        EnterStage(rsTransfer);
        try {
            LaunchSegments(Threader, false);
            return;
        } catch (const std::exception& Error) {
            ReportError(Error.what(), 0, FailureDetail(Error));
            ResourceState()->SetStatus(StateItemOf(Threader), psFailed);
            SetStatus(ResourceState()->LastStatus());
            if (IsBusy()) return; // the workers already started end the run
        }
    } else if (DownloadPending()) {
        FDataWanted = false;
        if (FRefused) {
            // Not downloaded: a size out of range is an error; a skip is the user's choice.
            if (!FRefusal.empty()) ReportError(FRefusal, 0);
            ResourceState()->SetStatus(nullptr, FRefusal.empty() ? psTerminated : psFailed);
        }
        SetStatus(ResourceState()->LastStatus());
    }
    if (Stage() == rsTransfer && RefetchBadPieces(Threader)) return;
    if (Stage() == rsTransfer) {
        EnterStage(rsTransferEnded);
        MakePreview();
    }
    TqnInternetItem::ProcessCompleted(Threader);
}

void TqnDownLoadItem::SegmentFailedForGood(TqnCustomThreader* Threader, int32_t Code) {
    if (SourceFailedForGood(Threader, Code)) return;
    // A server that ignores byte ranges still serves the whole resource: the plan of several
    // segments gives way to one, once a run.
    // So does an FTP server that refuses REST to a plan resumed in one segment: it begins anew.
    const bool FtpResumed =
        ResourceState()->BytesProceed() > 0 && LowerCaseAscii(URL()).rfind("ftp://", 0) == 0;
    if (Code == RangeIgnoredCode && (ResourceState()->Count() > 1 || FtpResumed) && !FOneSegment &&
        !StopRequested()) {
        FOneSegment = true;
        BeginAgain();
        return;
    }
    TqnInternetItem::SegmentFailedForGood(Threader, Code);
}

void TqnDownLoadItem::MakePreview() {
    FPreviewText->Clear();
    if (TqnStream* Stream = DataStream()) {
        // Read in pieces up to the first zero byte; a whole-file preview stops at 1 MiB.
        constexpr int64_t WholeFileLimit = 1 << 20;
        const int64_t Count = GetPreviewCharCount() > 0 ? GetPreviewCharCount() : WholeFileLimit;
        FPreviewText->SetText(StreamToDisplayText(*Stream, Count, DefaultChar()));
    }
    DoDataTextProceed(FPreviewText.get());
}

void TqnDownLoadItem::Fail(const std::string& Text) {
    ReportError(Text, 0);
    ResourceState()->SetStatus(nullptr, psFailed);
    SetStatus(ResourceState()->LastStatus());
}

void TqnDownLoadItem::CommitData() {
    if (!FTarget) {
        // Into memory or the application's stream: nothing to flush or rename.
        TqnInternetItem::CommitData();
        return;
    }
    // Decided here, with the run's state; the files are then flushed, decoded and renamed off
    // this thread, so that the other downloads of the control go on meanwhile.
    auto Job = std::make_shared<TqnCommitJob>();
    Job->Item = this;
    Job->Plan = CurrentResumePlan();
    Job->Complete = RunComplete();
    Job->Resume = std::move(FResumeWriter);
    Job->Stream = TakeOwnDataStream();
    Job->RemovableSibling =
        !FTargetFileName.empty() && ResourceInfo() && !ResourceInfo()->AllowsRanges();
    if (PreviousStage() == rsTransferEnded && !FTargetFileName.empty()) {
        const TqnProcessStatus Last = ResourceState()->LastStatus();
        const bool Ended = Last != psFailed && Last != psTerminated;
        try {
            if (Ended && !Job->Complete)
                // Workers that all ended well yet left bytes missing: never a success.
                Fail("The download ended with bytes missing");
            else if (Ended && CanProcess())
                Job->Finish = true;
        } catch (const std::exception& Error) {
            Fail(Error.what());
        }
    }
    if (Job->Finish) {
        Job->Decode = IsCompressedDownload();
        Job->DecodedLimit = DecodedSizeLimit();
        Job->DigestAlgorithm = FDigestAlgorithm;
        Job->Digest = FDigest;
        if (ResourceInfo()) Job->Info.Assign(ResourceInfo());
        if (GetCorrectResourceTime() && ResourceInfo() && ResourceInfo()->Date() > 0)
            Job->Date = ResourceInfo()->Date();
    }
    FCommit = Job;
    BeginBackgroundCommit();
    auto Queue = TqnMessageQueue::ForCurrentThread();
    Job->Runner = std::thread([this, Job, Queue] {
        RunCommit(*Job);
        // The posted end holds the job: the item may be gone by then (see ~TqnDownLoadItem).
        Queue->Post([Job] {
            if (Job->Item) Job->Item->EndCommit();
        });
    });
}

void TqnDownLoadItem::RunCommit(TqnCommitJob& Job) {
    try {
        // What the workers wrote reaches the disk before the file may become the user's: a disk
        // that is full or failing is an error of this run.
        bool Flushed = true;
        if (Job.Stream) {
            try {
                Job.Stream->Flush();
            } catch (const std::exception& Error) {
                Flushed = false;
                Job.Errors.push_back(Error.what());
            }
        }
        const bool Complete = Job.Complete && Flushed;
        // The writer flushes the data stream: it ends before the stream goes. An unfinished run
        // leaves its last plan, flushed and checksummed like every other.
        if (Job.Resume) {
            if (Flushed && Job.Plan.IsSound() && !Complete) Job.Resume->Save(Job.Plan);
            Job.Resume->Finish();
        }
        Job.Stream.reset(); // closes the target
        if (Flushed && Job.Finish) {
            try {
                Job.Committed = FinishTarget(Job);
            } catch (const std::exception& Error) {
                Job.Errors.push_back(Error.what());
            }
        }
        if (Job.Committed) return;
        if (!Job.Plan.IsSound()) FTarget->RemoveResumeFile();
        // A part of a download without ranges is never resumed: it begins at byte 0 again, so
        // it leaves nothing. A whole body that failed later (its decoding) stays to be seen.
        // A sibling without a byte (the run failed before its first, as on a full disk) holds
        // nothing to resume either.
        if ((!Complete && Job.RemovableSibling) || FTarget->SiblingSize() == 0) {
            FTarget->RemoveSibling();
            Job.SiblingRemoved = true;
        }
    } catch (const std::exception& Error) {
        Job.Errors.push_back(Error.what());
    }
}

void TqnDownLoadItem::EndCommit() {
    const std::shared_ptr<TqnCommitJob> Job = std::move(FCommit);
    Job->Runner.join();
    for (const std::string& Error : Job->Errors) Fail(Error);
    if (Job->Committed || Job->SiblingRemoved) FTargetFileName.clear();
    ReleaseTarget();
    if (std::exchange(FCommitPending, false)) SetStatus(ResourceState()->LastStatus());
    EndBackgroundCommit();
}

bool TqnDownLoadItem::RunComplete() const {
    const TqnProcessStatus Last = ResourceState()->LastStatus();
    const int64_t Size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    return Last != psFailed && Last != psTerminated &&
           (Size <= 0 || ResourceState()->BytesProceed() >= Size);
}

// Resume files

void TqnDownLoadItem::TakeResumeFile() {
    const TqnResumeFiles Mode = GetControl()->ResumeFiles();
    // The plan in memory is newer than any file; a stream of the application's is its own.
    if (Mode == rfNone || ResourceState()->Count() > 0 || !FTarget || DataStream()) return;
    FTarget->RemoveUnfinishedResumeFiles();
    const TqnResourceInfo* Info = ResourceInfo();
    std::optional<TqnResumePlan> Plan;
    if (Mode == rfResume && Info) Plan = FTarget->ReadResumePlan();
    if (Plan && Plan->Url == UrlWithoutPassword(URL()) && Plan->Fits(*Info) && Plan->IsSound() &&
        FTarget->SiblingSize() == Plan->Size) {
        for (const TqnResumePlan::Segment& Part : Plan->Segments) {
            TqnResourceStateItem* Segment = ResourceState()->Add();
            Segment->SetResourcePos(Part.Pos);
            Segment->SetResourceSize(Part.Size);
            // Only bytes that are still what was flushed are resumed; a segment whose bytes
            // changed since (or never were what the plan says) begins again.
            const bool Intact =
                Part.Stored == 0 || FTarget->SiblingChecksum(0, Part.Pos, Part.Stored) == Part.Crc;
            Segment->SetBytesProceed(Intact ? Part.Stored : 0);
        }
        ResourceState()->SetResourceSize(Plan->Size);
        // Each other server is checked against its own earlier answers.
        for (const TqnResumePlan::SourceValidators& Kept : Plan->Sources)
            for (int I = 1; I < FSources.Count(); ++I)
                if (UrlWithoutPassword(FSources.At(I).Url) == Kept.Url) {
                    FSources.At(I).ETag = Kept.ETag;
                    FSources.At(I).LastModified = Kept.LastModified;
                }
        return;
    }
    // It tells of bytes that are not going to be resumed: the sibling is made anew.
    FTarget->RemoveResumeFile();
}

void TqnDownLoadItem::StartResumeFile() {
    const TqnResourceInfo* Info = ResourceInfo();
    TqnStream* Stream = DataStream();
    if (GetControl()->ResumeFiles() == rfNone || FTargetFileName.empty() || !FTarget || !Stream ||
        !Info || !Info->AllowsRanges())
        return;
    FResumeWriter = std::make_unique<TqnResumeFileWriter>(*FTarget, [Stream] { Stream->Flush(); });
    // The first plan waits for bytes worth keeping, like every later one: a file that is done
    // within a MiB or two seconds never writes one.
    FResumeSavedAt = Now();
    FResumeSavedBytes = ResourceState()->BytesProceed();
}

TqnResumePlan TqnDownLoadItem::CurrentResumePlan() const {
    TqnResumePlan Plan;
    Plan.Url = UrlWithoutPassword(URL());
    if (ResourceInfo()) Plan.TakeValidators(*ResourceInfo());
    for (int I = 1; I < FSources.Count(); ++I) {
        const TqnDownloadSources::Source& Source = FSources.At(I);
        if (!Source.ETag.empty() || !Source.LastModified.empty())
            Plan.Sources.push_back(
                {UrlWithoutPassword(Source.Url), Source.ETag, Source.LastModified});
    }
    for (int I = 0; I < ResourceState()->Count(); ++I) {
        const TqnResourceStateItem* Segment = ResourceState()->Items(I);
        Plan.Segments.push_back(
            {Segment->ResourcePos(), Segment->ResourceSize(), Segment->BytesProceed()});
    }
    return Plan;
}

void TqnDownLoadItem::SaveResumePlan() {
    // Each plan written costs a flush of the data: at most four times a second, and only once
    // a MiB more is stored (or two seconds went by), so that a slow link does not flush for a
    // few KiB; writeback runs ahead meanwhile, so a flush finds little to do.
    constexpr int64_t ShortestMs = 250, LongestMs = 2000, EnoughBytes = 1 << 20;
    if (!FResumeWriter) return;
    const int64_t Clock = Now();
    const int64_t Since = Clock - FResumeSavedAt;
    // Called for every report: the common answer comes before the bytes are counted.
    if (Since < ShortestMs) return;
    const int64_t Stored = ResourceState()->BytesProceed();
    if (Stored - FResumeSavedBytes < EnoughBytes && Since < LongestMs) return;
    FResumeSavedAt = Clock;
    FResumeSavedBytes = Stored;
    FResumeWriter->Save(CurrentResumePlan());
}

int64_t TqnDownLoadItem::DecodedSizeLimit() const {
    const int64_t Resource = GetControl()->MaxResourceSize();
    const int64_t Decoded = GetControl()->MaxDecodedSize();
    if (Resource <= 0) return Decoded;
    return Decoded <= 0 ? Resource : std::min(Resource, Decoded);
}

void TqnDownLoadItem::StartDecoding() {
    const int64_t Size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    if (!IsCompressedDownload() || !FTarget || FTargetFileName.empty() || Size <= 0) return;
    FDecoder = std::make_unique<TqnFollowingDecoder>(*FTarget, DecodedSizeLimit());
    FollowStoredBytes(); // a resumed plan has bytes already
}

void TqnDownLoadItem::FollowStoredBytes() {
    if (!FDecoder) return;
    // Segments never overlap: the bytes stored from 0 on end where the first gap begins. A
    // segment's count grows only after its bytes are written.
    std::vector<std::pair<int64_t, int64_t>> Stored;
    for (int I = 0; I < ResourceState()->Count(); ++I) {
        const TqnResourceStateItem* Segment = ResourceState()->Items(I);
        Stored.emplace_back(Segment->ResourcePos(), Segment->BytesProceed());
    }
    std::sort(Stored.begin(), Stored.end());
    int64_t Reach = 0;
    for (const auto& [Pos, Count] : Stored) {
        if (Pos > Reach) break;
        Reach = std::max(Reach, Pos + Count);
    }
    if (Reach < FDecoder->Followed()) {
        // The plan lost bytes the decoder may have read (it was dropped): nothing decoded so far
        // is sure, and the body is decoded from 0 once it is whole.
        FDecoder.reset();
        return;
    }
    FDecoder->Follow(Reach);
    if (!FOversize && FDecoder->OverLimit()) {
        // No byte more of a bomb: the run stops now and fails (see ProcessCompleted).
        FOversize = true;
        ReportError(DecodingErrorText(FDecoder->Failure()), 0);
        FDecoder.reset();
        Stop();
    }
}

bool TqnDownLoadItem::FinishTarget(TqnCommitJob& Job) {
    if (Job.Decode) {
        // Decoded beside the local file: what was there is replaced only by a whole body. The
        // coded body stays when it cannot be decoded, so nothing of it is lost. Most of a body
        // of known size was decoded as it came; what is left is decoded now.
        const int64_t Size = FTarget->SiblingSize();
        if (FDecoder && FDecoder->Followed() > Size) FDecoder.reset();
        if (!FDecoder) FDecoder = std::make_unique<TqnFollowingDecoder>(*FTarget, Job.DecodedLimit);
        FDecoder->Finish(Size);
        FDecoder->Ended().WaitFor(INFINITE);
        if (const std::exception_ptr Failure = FDecoder->Failure()) {
            Job.Errors.push_back(DecodingErrorText(Failure));
            return false;
        }
        FTarget->UseDecodedSibling();
    }
    FTarget->KeepOrigin(Job.Info);
    if (!Job.DigestAlgorithm.empty()) {
        const std::string Found = FTarget->ContentDigest(Job.DigestAlgorithm);
        if (LowerCaseAscii(Found) != LowerCaseAscii(Job.Digest)) {
            Job.Errors.push_back("The file's " + UpperCaseAscii(Job.DigestAlgorithm) + " is " +
                                 Found + ", not the expected " + Job.Digest);
            return false;
        }
    }
    if (Job.Date > 0) FTarget->SetDate(Job.Date);
    FTarget->Commit();
    return true;
}

// The list

TqnDownLoadList::TqnDownLoadList(TqnCustomInternetControl* Owner, ItemFactory CreateItem)
    : TqnCollection(std::move(CreateItem)), FOwner(Owner) {}

TqnDownLoadItem* TqnDownLoadList::Add() {
    auto* Item = static_cast<TqnDownLoadItem*>(TqnCollection::Add());
    if (auto* Control = dynamic_cast<TqnZovazAzidEdadaz*>(FOwner);
        Control && !Control->LocalFolder().empty())
        Item->RenameLocalFile(FileNameInFolder("", Control->LocalFolder()));
    return Item;
}

} // namespace qn
