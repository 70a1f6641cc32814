#include "http/http_request.h"

#include "http/form_field_encoder.h"
#include "platform/date_time.h"
#include "platform/exception.h"
#include "platform/stored_form.h"
#include "platform/strings.h"
#include "util/special_streams.h"
#include "util/strings_utils.h"
#include "util/translator.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace qn {

namespace {

const char* const UrlEncodedType = "application/x-www-form-urlencoded";

// A file name sent by a peer keeps only its last component (either delimiter, as senders on
// other systems write theirs), so that it never names a file elsewhere on this machine.
std::string ReceivedFileName(const std::string& FileName) {
    std::string Name = FileName.substr(FileName.find_last_of("/\\") + 1);
    return Name == "." || Name == ".." ? std::string() : Name;
}

// The delimiters between the items of a body: lines around the parts of a multipart body, "&"
// between the fields of a url-encoded one, nothing otherwise.
struct BodyLayout {
    bool Multipart;
    bool UrlEncoded;
    std::string Boundary;

    std::string Before(int Index) const {
        if (Multipart) return (Index > 0 ? "\r\n--" : "--") + Boundary + "\r\n";
        return UrlEncoded && Index > 0 ? "&" : "";
    }
    std::string After() const { return Multipart ? "\r\n--" + Boundary + "--\r\n" : ""; }
};

} // namespace

// Sets the internal-update flag for its lifetime: what the request stores in its own header
// (boundary, length) is no change that should discard the boundary.
class TqnHttpRequest::InternalUpdating {
public:
    explicit InternalUpdating(TqnHttpRequest& Request)
        : FRequest(Request), FWasSet(Request.FInternalUpdate) {
        Request.FInternalUpdate = true;
    }
    ~InternalUpdating() { FRequest.FInternalUpdate = FWasSet; }
    InternalUpdating(const InternalUpdating&) = delete;
    InternalUpdating& operator=(const InternalUpdating&) = delete;

private:
    TqnHttpRequest& FRequest;
    bool FWasSet;
};

TqnHttpRequest::TqnHttpRequest(TqnComponent* Owner)
    : TqnComponent(Owner), FHeaderLines(std::make_unique<TqnStringList>()),
      FBodyLines(std::make_unique<TqnStringList>()),
      FItems(std::make_unique<TqnHttpRequestItemList>(this)) {
    FHeader = TqnHttpRequest::CreateHeader();
    FHeader->OnChange = [this](TqnHttpEntityHeader*) { Changed(); };
}

void TqnHttpRequest::RecreateHeader() {
    FHeader->OnChange = nullptr;
    FHeader = CreateHeader();
    FHeader->OnChange = [this](TqnHttpEntityHeader*) { Changed(); };
}

TqnHttpRequest::~TqnHttpRequest() {
    FSaveStream.reset();
    FHeader->OnChange = nullptr;
    FHeader.reset();
    FItems.reset();
}

std::unique_ptr<TqnHttpRequestHeader> TqnHttpRequest::CreateHeader() {
    return std::make_unique<TqnHttpRequestHeader>();
}

void TqnHttpRequest::BeginUpdate() {
    ++FUpdateCount;
}

void TqnHttpRequest::EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
    Changed();
}

void TqnHttpRequest::Changed() {
    if (IsLoading() || IsDestroying() || IsDesigning() || FUpdateCount > 0) return;
    // The next body gets a boundary of its own. Clearing a stored one is a header change that
    // runs this once more, nested.
    if (!FInternalUpdate) FHeader->SetBoundary("");
    FHeaderLines->Clear();
    FBodyLines->Clear();
    for (int I = 0; I < FItems->Count(); ++I) FItems->Items(I)->ResetSize();
    DoChanged();
}

void TqnHttpRequest::DoChanged() {
    if (OnChanged) OnChanged(this);
}

void TqnHttpRequest::DoSaveData(TqnHttpRequestItem* AItem, std::unique_ptr<TqnStream>& AData) {
    if (OnSaveData) OnSaveData(this, AItem, AData);
}

void TqnHttpRequest::DoLoadData(TqnHttpRequestItem* AItem, std::unique_ptr<TqnStream>& AData) {
    if (OnLoadData) OnLoadData(this, AItem, AData);
}

void TqnHttpRequest::DoDataAdded(TqnHttpRequestItem* AItem, TqnStream* AData) {
    if (OnDataAdded) OnDataAdded(this, AItem, AData);
}

void TqnHttpRequest::DoGetHtmlForm(TqnHtmlParser* AParser, TqnHtmlForm*& AForm) {
    if (OnGetHtmlForm) OnGetHtmlForm(this, AParser, AForm);
}

void TqnHttpRequest::Assign(const TqnPersistent* Source) {
    auto Request = dynamic_cast<const TqnHttpRequest*>(Source);
    if (!Request) {
        TqnComponent::Assign(Source);
        return;
    }
    if (Request == this) return; // clearing first would lose what is to be copied
    Updating([&] {
        Clear();
        FItems->Assign(Request->Items());
        FHeader->Assign(Request->Header());
    });
}

void TqnHttpRequest::Clear() {
    Updating([&] {
        FItems->Clear();
        FHeader->Clear();
    });
}

void TqnHttpRequest::ClearKeepCharSet() {
    std::string CharSet = FHeader->CharSet();
    Updating([&] {
        Clear();
        FHeader->SetCharSet(CharSet);
    });
}

void TqnHttpRequest::SetHeader(const TqnHttpRequestHeader& Value) {
    InternalUpdating Guard(*this);
    FHeader->Assign(&Value);
}

void TqnHttpRequest::SetBatchSize(int32_t Value) {
    if (Value <= 0 || Value == FBatchSize) return;
    Updating([&] { FBatchSize = Value; });
}

TqnBinaryRequestItem* TqnHttpRequest::AddBinaryData() {
    TqnBinaryRequestItem* Item = nullptr;
    Updating([&] { Item = FItems->Add<TqnBinaryRequestItem>(); });
    return Item;
}

TqnFormFieldRequestItem* TqnHttpRequest::AddFormField(const std::string& Name,
                                                      const std::string& Value) {
    TqnFormFieldRequestItem* Item = nullptr;
    Updating([&] {
        Item = FItems->Add<TqnFormFieldRequestItem>();
        Item->SetName(Name);
        Item->SetValue(Value);
    });
    return Item;
}

TqnSubmitFileRequestItem* TqnHttpRequest::AddSubmitFile(const std::string& Name,
                                                        const std::string& FileName) {
    TqnSubmitFileRequestItem* Item = nullptr;
    Updating([&] {
        Item = FItems->Add<TqnSubmitFileRequestItem>();
        Item->SetName(Name);
        Item->SetLocalFile(FileName);
    });
    return Item;
}

TqnTextRequestItem* TqnHttpRequest::AddTextData(const std::string& Text) {
    TqnTextRequestItem* Item = nullptr;
    Updating([&] {
        Item = FItems->Add<TqnTextRequestItem>();
        Item->SetText(Text);
    });
    return Item;
}

std::string TqnHttpRequest::GetContentType() const {
    bool OnlyFields = FItems->Count() > 0;
    for (int I = 0; I < FItems->Count(); ++I) {
        const TqnHttpRequestItem* Item = FItems->Items(I);
        if (dynamic_cast<const TqnSubmitFileRequestItem*>(Item)) return "multipart/form-data";
        if (!dynamic_cast<const TqnFormFieldRequestItem*>(Item)) OnlyFields = false;
    }
    return OnlyFields ? UrlEncodedType : "";
}

bool TqnHttpRequest::IsMultipart() const {
    return LowerCaseAscii(FHeader->ContentType()).find("multipart/") != std::string::npos;
}

bool TqnHttpRequest::IsUrlEncoded() const {
    return SameTextAscii(FHeader->ContentType(), UrlEncodedType);
}

TqnStringList& TqnHttpRequest::GetHeaderLines() {
    if (FHeaderLines->Count() > 0) return *FHeaderLines;
    UpdateHeader();
    FHeader->BuildHeader(*FHeaderLines);
    return *FHeaderLines;
}

void TqnHttpRequest::UpdateHeader() {
    InternalUpdating Guard(*this);
    UpdateBoundary();
    std::string Length = std::to_string(GetContentLength());
    FHeader->SetContentLength(Length == "0" ? std::string() : Length);
}

void TqnHttpRequest::UpdateBoundary() {
    InternalUpdating Guard(*this);
    if (!IsMultipart())
        FHeader->SetBoundary("");
    else if (FHeader->Boundary().empty())
        FHeader->SetBoundary(GenerateBoundary());
}

TqnStringList& TqnHttpRequest::GetBodyLines() {
    if (FBodyLines->Count() > 0) return *FBodyLines;
    std::unique_ptr<TqnStream> Body = GetBodyStream();
    LoadStringsFromStream(*Body, *FBodyLines, FHeader->CharSet());
    return *FBodyLines;
}

std::unique_ptr<TqnStream> TqnHttpRequest::GetBodyStream() {
    UpdateBoundary();
    BodyLayout Layout{IsMultipart(), IsUrlEncoded(), FHeader->Boundary()};
    auto Body = std::make_unique<TqnMultiStream>();
    for (int I = 0; I < FItems->Count(); ++I) {
        if (std::string Before = Layout.Before(I); !Before.empty())
            Body->AddStream(std::make_unique<TqnStringStream>(Before));
        TqnHttpRequestItem* Item = FItems->Items(I);
        std::unique_ptr<TqnStream> Data = Item->GetData();
        Item->FSize = Data->Size();
        Body->AddStream(std::move(Data));
    }
    if (std::string After = Layout.After(); !After.empty())
        Body->AddStream(std::make_unique<TqnStringStream>(After));
    return Body;
}

int64_t TqnHttpRequest::GetContentLength() {
    BodyLayout Layout{IsMultipart(), IsUrlEncoded(), FHeader->Boundary()};
    // Every boundary has the same length, so a new one measures the one the body will get.
    if (Layout.Multipart && Layout.Boundary.empty()) Layout.Boundary = GenerateBoundary();
    int64_t Length = 0;
    for (int I = 0; I < FItems->Count(); ++I)
        Length += static_cast<int64_t>(Layout.Before(I).size()) + FItems->Items(I)->GetSize();
    return Length + static_cast<int64_t>(Layout.After().size());
}

void TqnHttpRequest::ParseBody(TqnStream& Stream) {
    TqnBytes Bytes;
    uint8_t Buffer[65536];
    for (;;) {
        int32_t Count = Stream.Read(Buffer, sizeof(Buffer));
        if (Count <= 0) break;
        Bytes.insert(Bytes.end(), Buffer, Buffer + Count);
    }
    if (Bytes.empty()) return;
    std::string Text = TqnTranslator::BytesToText(Bytes, FHeader->CharSet());
    if (IsUrlEncoded())
        ParseUrlEncoded(Text);
    else
        AddTextData(Text)->DataAdded();
}

void TqnHttpRequest::ParseUrlEncoded(const std::string& Text) {
    size_t Start = 0;
    for (size_t Amp = Text.find('&'); Amp != std::string::npos; Amp = Text.find('&', Start)) {
        ParseFormField(Text.substr(Start, Amp - Start));
        Start = Amp + 1;
    }
    if (Start < Text.size()) ParseFormField(Text.substr(Start));
}

void TqnHttpRequest::ParseFormField(const std::string& Pair) {
    size_t Equals = Pair.find('=');
    std::string Name = Pair.substr(0, Equals);
    std::string Value = Equals == std::string::npos ? std::string() : Pair.substr(Equals + 1);
    std::string CharSet = FHeader->CharSet();
    AddFormField(FormFieldDecode(TrimBlanks(Name), CharSet),
                 FormFieldDecode(TrimBlanks(Value), CharSet))
        ->DataAdded();
}

TqnHttpRequestItem* TqnHttpRequest::CreateItemFromHeader(const TqnHeaderFieldList& Fields) {
    std::string Disposition = Fields.GetFieldValue("Content-Disposition");
    if (LowerCaseAscii(Fields.GetItemValue(Disposition, "")) != "form-data") {
        std::string Type = Fields.GetFieldValue("Content-Type");
        for (const char* Textual : {"json", "text", "html", "xml"})
            if (Type.find(Textual) != std::string::npos) return AddTextData("");
        return AddBinaryData();
    }
    std::string Name = Fields.GetItemValue(Disposition, "name");
    std::string File = Fields.GetItemValue(Disposition, "filename");
    if (File.empty()) return AddFormField(Name, "");
    return AddSubmitFile(Name, ReceivedFileName(File));
}

TqnStream* TqnHttpRequest::FetchSaveStream(TqnHttpRequestItem* Item) {
    if (FSaveStream && FSaveItem == Item) return FSaveStream.get();
    // Each item gets a stream of its own: the data of two items never mix in one.
    std::unique_ptr<TqnStream> Stream;
    DoSaveData(Item, Stream);
    if (!Stream) return nullptr;
    FSaveStream = std::move(Stream);
    FSaveItem = Item;
    return FSaveStream.get();
}

TqnStream* TqnHttpRequest::SaveStreamOf(const TqnHttpRequestItem* Item) const {
    return FSaveItem == Item ? FSaveStream.get() : nullptr;
}

void TqnHttpRequest::ItemRemoved(const TqnHttpRequestItem* Item) {
    if (FSaveItem == Item) FSaveItem = nullptr;
}

// Stored form

void TqnHttpRequest::WriteProperties(TqnWriter& Writer) const {
    TqnComponent::WriteProperties(Writer);
    Writer.WriteInteger("BatchSize", FBatchSize, DefaultBatchSize);
    Writer.WriteObject("Header", [&](TqnWriter& Nested) { WriteRequestHeader(*FHeader, Nested); });
    FItems->WriteItems(Writer);
}

void TqnHttpRequest::ReadProperties(TqnReader& Reader) {
    TqnComponent::ReadProperties(Reader);
    // A value of the wrong kind is only met halfway through; a trial read into a scratch request
    // meets it before this one is touched.
    {
        TqnHttpRequest Trial;
        Trial.SetLoading(true);
        Trial.ReadStoredValues(Reader);
    }
    ReadStoredValues(Reader);
}

void TqnHttpRequest::ReadStoredValues(TqnReader& Reader) {
    int64_t Batch = Reader.ReadInteger("BatchSize", DefaultBatchSize);
    if (Batch > 0 && Batch <= std::numeric_limits<int32_t>::max())
        FBatchSize = static_cast<int32_t>(Batch);
    // An absent header holds nothing but defaults.
    static const nlohmann::json NoValues = nlohmann::json::object();
    if (Reader.Has("Header"))
        Reader.ReadObject("Header",
                          [&](TqnReader& Nested) { ReadRequestHeader(*FHeader, Nested); });
    else
        ReadRequestHeader(*FHeader, TqnReader(NoValues));
    FItems->ReadItems(Reader);
}

void TqnHttpRequest::Loaded() {
    TqnComponent::Loaded();
    // Changes were held back while loading; what was cached before is stale. The boundary that
    // was read stays.
    InternalUpdating Guard(*this);
    Changed();
}

namespace {

struct HeaderText {
    const char* Name;
    const std::string& (TqnHttpRequestHeader::*Get)() const;
    void (TqnHttpRequestHeader::*Set)(const std::string&);
    const char* Default;
};

// Every text of the header except the credentials.
const HeaderText HeaderTexts[] = {
    {"Accept", &TqnHttpRequestHeader::Accept, &TqnHttpRequestHeader::SetAccept, "*/*"},
    {"AcceptCharSet", &TqnHttpRequestHeader::AcceptCharSet, &TqnHttpRequestHeader::SetAcceptCharSet,
     ""},
    {"AcceptEncoding", &TqnHttpRequestHeader::AcceptEncoding,
     &TqnHttpRequestHeader::SetAcceptEncoding, ""},
    {"AcceptLanguage", &TqnHttpRequestHeader::AcceptLanguage,
     &TqnHttpRequestHeader::SetAcceptLanguage, ""},
    {"Boundary", &TqnHttpRequestHeader::Boundary, &TqnHttpRequestHeader::SetBoundary, ""},
    {"CacheControl", &TqnHttpRequestHeader::CacheControl, &TqnHttpRequestHeader::SetCacheControl,
     ""},
    {"CharSet", &TqnHttpRequestHeader::CharSet, &TqnHttpRequestHeader::SetCharSet, ""},
    {"Connection", &TqnHttpRequestHeader::Connection, &TqnHttpRequestHeader::SetConnection, ""},
    {"ContentEncoding", &TqnHttpRequestHeader::ContentEncoding,
     &TqnHttpRequestHeader::SetContentEncoding, ""},
    {"ContentLanguage", &TqnHttpRequestHeader::ContentLanguage,
     &TqnHttpRequestHeader::SetContentLanguage, ""},
    {"ContentLength", &TqnHttpRequestHeader::ContentLength, &TqnHttpRequestHeader::SetContentLength,
     ""},
    {"ContentType", &TqnHttpRequestHeader::ContentType, &TqnHttpRequestHeader::SetContentType, ""},
    {"ContentVersion", &TqnHttpRequestHeader::ContentVersion,
     &TqnHttpRequestHeader::SetContentVersion, ""},
    {"Date", &TqnHttpRequestHeader::Date, &TqnHttpRequestHeader::SetDate, ""},
    {"Expires", &TqnHttpRequestHeader::Expires, &TqnHttpRequestHeader::SetExpires, ""},
    {"Host", &TqnHttpRequestHeader::Host, &TqnHttpRequestHeader::SetHost, ""},
    {"LastModified", &TqnHttpRequestHeader::LastModified, &TqnHttpRequestHeader::SetLastModified,
     ""},
    {"ProxyConnection", &TqnHttpRequestHeader::ProxyConnection,
     &TqnHttpRequestHeader::SetProxyConnection, ""},
    {"Range", &TqnHttpRequestHeader::Range, &TqnHttpRequestHeader::SetRange, ""},
    {"Referer", &TqnHttpRequestHeader::Referer, &TqnHttpRequestHeader::SetReferer, ""},
    {"TransferEncoding", &TqnHttpRequestHeader::TransferEncoding,
     &TqnHttpRequestHeader::SetTransferEncoding, ""},
    {"UserAgent", &TqnHttpRequestHeader::UserAgent, &TqnHttpRequestHeader::SetUserAgent, ""},
};

} // namespace

void WriteRequestHeader(const TqnHttpRequestHeader& Header, TqnWriter& Writer) {
    for (const HeaderText& Text : HeaderTexts)
        Writer.WriteString(Text.Name, (Header.*Text.Get)(), Text.Default);
    Writer.WriteString("ExtraFields", Header.ExtraFields()->Text());
}

void ReadRequestHeader(TqnHttpRequestHeader& Header, const TqnReader& Reader) {
    Header.BeginUpdate();
    try {
        for (const HeaderText& Text : HeaderTexts)
            (Header.*Text.Set)(Reader.ReadString(Text.Name, Text.Default));
        TqnStringList Extra;
        Extra.SetText(Reader.ReadString("ExtraFields"));
        Header.SetExtraFields(Extra);
        if (Reader.Has("Authorization"))
            Header.SetAuthorization(Reader.ReadString("Authorization"));
        if (Reader.Has("ProxyAuthorization"))
            Header.SetProxyAuthorization(Reader.ReadString("ProxyAuthorization"));
    } catch (...) {
        Header.EndUpdate();
        throw;
    }
    Header.EndUpdate();
}

std::string GenerateBoundary() {
    TqnSystemTime Time = DateTimeToSystemTime(Now());
    std::string Digits = Format("%.2X%.2X%.2X%.2X%.2X%.2X", Time.Month, Time.Day, Time.Hour,
                                Time.Minute, Time.Second, Time.Milliseconds);
    return std::string(27, '-') + Digits.substr(0, 12);
}

void RegisterRequestItemClass(const std::string& ClassName, TqnHttpRequestItemClass ItemClass) {
    // The item is made without a list; the list that reads it takes it over. The owner handed to
    // a factory is not used, as it may be of any kind.
    RegisterClass(ClassName, [ItemClass](void*) -> std::unique_ptr<TqnPersistent> {
        return ItemClass(nullptr);
    });
}

namespace {

// Registered from this file, with the request itself: a linker that drops unused object files
// of a static library keeps this one whenever requests are used. Failing to register at start-up
// leaves nothing to run with, hence noexcept.
bool RegisterItemClasses() noexcept {
    RegisterRequestItemClass("TqnBinaryRequestItem", &MakeRequestItem<TqnBinaryRequestItem>);
    RegisterRequestItemClass("TqnTextRequestItem", &MakeRequestItem<TqnTextRequestItem>);
    RegisterRequestItemClass("TqnSubmitFileRequestItem",
                             &MakeRequestItem<TqnSubmitFileRequestItem>);
    RegisterRequestItemClass("TqnFormFieldRequestItem", &MakeRequestItem<TqnFormFieldRequestItem>);
    return true;
}

const bool ItemClassesRegistered = RegisterItemClasses();

} // namespace

} // namespace qn
