/*
 * Keeps a list of downloads, keeps their local files in one folder, and decides whether an item
 * may go on. CanProcess takes the base class's answer first, then applies the running grab's
 * limits on content and site, and last settles a clash with an existing file or another download.
 * FGrabbing switches the grab limits on; Stop and the change to idle both clear it. The settings
 * and the list are written to and read from stored form, and the event methods pass their
 * arguments on to handlers when these are set.
 */
#include "engine/multi_downloader.h"

#include "engine/target_file.h"

#include "engine/site_grabber.h"
#include "platform/stored_form.h"
#include "util/file_names.h"

namespace qn {

TqnZovazAzidEdadaz::TqnZovazAzidEdadaz(TqnComponent* Owner)
    : TqnMultiInternetControl(Owner),
      FDownLoadList(std::make_unique<TqnDownLoadList>(
          this, [](TqnCollection* List) { return std::make_unique<TqnDownLoadItem>(List); })) {}

TqnZovazAzidEdadaz::~TqnZovazAzidEdadaz() {
    FDownLoadList.reset();
}

// While a stored form loads, files stay where they are, so the items keep the names they were
// given.
void TqnZovazAzidEdadaz::SetDownLoadList(const TqnDownLoadList* Value) {
    FDownLoadList->Assign(Value);
    if (!IsLoading()) MoveFilesIntoFolder();
}

void TqnZovazAzidEdadaz::SetLocalFolder(const std::string& Value) {
    if (Value == FLocalFolder) return;
    FLocalFolder = Value;
    if (!IsLoading()) MoveFilesIntoFolder();
}

// An item that is busy now stays in its old folder, and setting the same folder again returns
// early without another pass.
void TqnZovazAzidEdadaz::MoveFilesIntoFolder() {
    for (int I = 0; I < FDownLoadList->Count(); ++I) {
        TqnDownLoadItem* Item = FDownLoadList->Items(I);
        // A running item keeps its file; it is the one its data goes to.
        if (!Item->IsBusy()) Item->SetLocalFile(FileNameInFolder(Item->LocalFile(), FLocalFolder));
    }
}

bool TqnZovazAzidEdadaz::CanProcess(TqnInternetItem* AItem) {
    auto* Item = static_cast<TqnDownLoadItem*>(AItem);
    bool Answer = TqnMultiInternetControl::CanProcess(Item);
    // While a grab runs, only the kinds of content it asks for are downloaded; a page's
    // requisite whatever its kind, but never an error answer.
    if (Answer && FGrabbing && Item->ResourceInfo()) {
        const bool Requisite = IsGrabRequisite(Item);
        // A requisite is judged by status alone: 200 or 399 passes, 404 is refused. Other items
        // must match the grab options.
        if (Requisite ? Item->ResourceInfo()->StatusCode() >= 400
                      : !IsGrabbedContent(*Item->ResourceInfo(), FGrabOptions))
            return false;
    }
    // The site's rule holds where a redirect led as much as where the link pointed.
    if (Answer && FGrabbing && RedirectedOffSite(Item)) return false;
    const std::string& File = Item->LocalFile();
    // There is no file name to clash with yet when it is empty or ends in a delimiter, as
    // "downloads/" does; a completing item is not asked about its file either.
    if (!Answer || Item->Completing() || File.empty() || File.back() == PathDelimiter)
        return Answer;
    const bool Held = Item->TargetHeldElsewhere();
    if (!Held && !FileExists(File)) return Answer;
    TqnFileExistsAction Action = faReplace;
    std::string NewName;
    // A name the user did not choose never replaces a file on its own, and a file another
    // download writes to is never shared: a free name is offered instead.
    if (Held || Item->ServerChoseName()) {
        Action = faRename;
        NewName = TqnTargetFile::FreeName(File);
    }
    // The handler may change both the name and the action; with none set, the defaults chosen
    // above stand.
    if (OnFileExists) OnFileExists(this, File, NewName, Action);
    // Even a handler's wish to replace is turned into a skip here, as another download is writing
    // to that file.
    if (Held && Action == faReplace) Action = faSkip;
    switch (Action) {
    case faReplace:
        return true;
    case faRename:
        Item->RenameLocalFile(NewName);
        return true;
    case faSkip:
        return false;
    case faStop:
        Stop(nullptr);
        return false;
    }
    // Reached only when a handler left an action that none of the cases names; Answer is true by
    // then.
    return Answer;
}

// Items are looked up by pointer, and without a grab record none is a requisite.
bool TqnZovazAzidEdadaz::IsGrabRequisite(TqnDownLoadItem* Item) const {
    return FGrab && FGrab->Requisites.count(Item) > 0;
}

// Stopping a single item ends the grab too. The flag falls before the base class stops anything,
// so CanProcess no longer applies the grab limits meanwhile.
void TqnZovazAzidEdadaz::Stop(TqnInternetItem* Item) {
    FGrabbing = false;
    TqnMultiInternetControl::Stop(Item);
}

void TqnZovazAzidEdadaz::DoIsBusyChanged() {
    if (!IsBusy()) {
        FGrabbing = false;
        // Runs before the base class handles the change, so the grab's closing work comes first.
        EndGrab();
    }
    TqnMultiInternetControl::DoIsBusyChanged();
}

void TqnZovazAzidEdadaz::DoDataTextProceed(TqnDownLoadItem* Item, TqnStringList* Text) {
    if (OnDataTextProceed) OnDataTextProceed(this, Item, Text);
}

// With no handler, CanProcess and Handled keep the values the caller put in.
void TqnZovazAzidEdadaz::DoProcessNextUrl(TqnDownLoadItem* Item, bool& CanProcess, bool& Handled) {
    if (OnProcessNextUrl) OnProcessNextUrl(this, Item, CanProcess, Handled);
}

void TqnZovazAzidEdadaz::DoExtractUrls(TqnDownLoadItem* Item, TqnStringList* AHtml,
                                       TqnUrlList* AUrlList, bool& Handled) {
    if (OnExtractUrls) OnExtractUrls(this, Item, AHtml, AUrlList, Handled);
}

void TqnZovazAzidEdadaz::DoCanProcessGrabbedUrl(TqnDownLoadItem* Item, bool& CanProcess,
                                               bool& Handled) {
    if (OnCanProcessGrabbedUrl) OnCanProcessGrabbedUrl(this, Item, CanProcess, Handled);
}

void TqnZovazAzidEdadaz::WriteProperties(TqnWriter& Writer) const {
    TqnMultiInternetControl::WriteProperties(Writer);
    Writer.WriteList("DownLoadList", FDownLoadList->Count(), [&](int Index, TqnWriter& Element) {
        FDownLoadList->Items(Index)->WriteProperties(Element);
    });
    Writer.WriteString("LocalFolder", FLocalFolder);
    Writer.WriteInteger("PreviewCharCount", FPreviewCharCount, 256);
    Writer.WriteBoolean("CorrectResourceTime", FCorrectResourceTime, true);
    Writer.WriteInteger("GrabOptions", FGrabOptions.Bits(), TqnGrabOptions{gaGrabImages}.Bits());
}

void TqnZovazAzidEdadaz::ReadProperties(TqnReader& Reader) {
    TqnMultiInternetControl::ReadProperties(Reader);
    if (Reader.Has("DownLoadList")) {
        FDownLoadList->Clear();
        Reader.ReadList("DownLoadList", [&](int, TqnReader& Element) {
            FDownLoadList->Add()->ReadProperties(Element);
        });
    }
    // Set directly, not through SetLocalFolder, so the files of the items just read are not moved.
    FLocalFolder = Reader.ReadString("LocalFolder", FLocalFolder);
    SetPreviewCharCount(static_cast<int32_t>(Reader.ReadInteger("PreviewCharCount", FPreviewCharCount)));
    FCorrectResourceTime = Reader.ReadBoolean("CorrectResourceTime", FCorrectResourceTime);
    // Only the low ten bits are kept: a stored 0x405 becomes 0x005.
    FGrabOptions = TqnGrabOptions::FromBits(
        static_cast<uint32_t>(Reader.ReadInteger("GrabOptions", FGrabOptions.Bits())) & 0x3FF);
}

void TqnZovazAzidEdadaz::Loaded() {
    TqnMultiInternetControl::Loaded();
}

} // namespace qn
