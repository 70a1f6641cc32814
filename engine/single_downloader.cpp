#include "engine/single_downloader.h"

#include "http/http_request.h"
#include "platform/stored_form.h"
#include "util/file_names.h"

namespace qn {

// The single-resource control

TqnSingleInternetControl::TqnSingleInternetControl(TqnComponent* Owner)
    : TqnCustomInternetControl(Owner) {}

TqnSingleInternetControl::~TqnSingleInternetControl() {
    FreeItem();
}

TqnInternetItem* TqnSingleInternetControl::Item() const {
    if (!FItems && !FItemFreed) {
        auto* Self = const_cast<TqnSingleInternetControl*>(this);
        FItems = std::make_unique<TqnSingleItemList>(Self, GetItemClass());
        FItems->Add();
    }
    return ExistingItem();
}

TqnInternetItem* TqnSingleInternetControl::ExistingItem() const {
    if (!FItems || FItems->Count() == 0) return nullptr;
    return static_cast<TqnInternetItem*>(FItems->Items(0));
}

void TqnSingleInternetControl::FreeItem() {
    FItemFreed = true;
    if (TqnInternetItem* Running = ExistingItem(); Running && Running->IsBusy()) {
        // Its last events still find the item where they look for it.
        Running->Stop();
        Running->WaitForThreaders();
    }
    FItems.reset();
}

void TqnSingleInternetControl::Start(bool Asynchronous) {
    Item()->Start(Asynchronous);
}

void TqnSingleInternetControl::Stop() {
    if (TqnInternetItem* Existing = ExistingItem()) Existing->Stop();
}

void TqnSingleInternetControl::RemoveHttpRequest(TqnComponent* Component) {
    TqnInternetItem* Existing = ExistingItem();
    if (Existing && Existing->HttpRequest() &&
        static_cast<TqnComponent*>(Existing->HttpRequest()) == Component)
        Existing->ClearHttpRequest();
}

void TqnSingleInternetControl::WriteProperties(TqnWriter& Writer) const {
    TqnCustomInternetControl::WriteProperties(Writer);
    Item()->WriteProperties(Writer);
}

void TqnSingleInternetControl::ReadProperties(TqnReader& Reader) {
    TqnCustomInternetControl::ReadProperties(Reader);
    Item()->ReadProperties(Reader);
}

void TqnSingleInternetControl::DoChanged(TqnInternetItem*) {
    if (OnChanged) OnChanged(this);
}

void TqnSingleInternetControl::DoGetCertificate(TqnInternetItem*, TqnCertificate*& Certificate,
                                                TqnCertificateList* Extra, bool& Handled) {
    if (OnGetCertificate) OnGetCertificate(this, Certificate, Extra, Handled);
}

void TqnSingleInternetControl::DoUrlParsing(TqnInternetItem*, TqnUrlParser* Parser) {
    if (OnUrlParsing) OnUrlParsing(this, Parser);
}

void TqnSingleInternetControl::DoGetResourceInfo(TqnInternetItem*, TqnResourceInfo* Info) {
    if (OnGetResourceInfo) OnGetResourceInfo(this, Info);
}

void TqnSingleInternetControl::DoStatusChanged(TqnInternetItem* Item, TqnProcessStatus Status) {
    if (OnStatusChanged) OnStatusChanged(this, Status);
    TqnCustomInternetControl::DoStatusChanged(Item, Status);
}

void TqnSingleInternetControl::DoDataItemProceed(TqnInternetItem* Item, TqnResourceInfo* Info,
                                                 TqnResourceStateItem* StateItem, const char* Data,
                                                 int32_t Size) {
    if (OnDataItemProceed) OnDataItemProceed(this, Info, StateItem, Data, Size);
    TqnCustomInternetControl::DoDataItemProceed(Item, Info, StateItem, Data, Size);
}

void TqnSingleInternetControl::DoError(TqnInternetItem*, const std::string& Error,
                                       int32_t ErrorCode) {
    if (OnError) OnError(this, Error, ErrorCode);
}

void TqnSingleInternetControl::DoProcessCompleted(TqnInternetItem*) {
    if (OnProcessCompleted) OnProcessCompleted(this);
}

// The downloader

TqnDownLoader::TqnDownLoader(TqnComponent* Owner) : TqnSingleInternetControl(Owner) {}

TqnDownLoader::~TqnDownLoader() {
    FreeItem();
}

TqnCollection::ItemFactory TqnDownLoader::GetItemClass() const {
    return [](TqnCollection* List) { return std::make_unique<TqnSingleDownLoadItem>(List); };
}

void TqnDownLoader::SetLocalFolder(const std::string& Value) {
    if (Value == FLocalFolder) return;
    FLocalFolder = Value;
    if (IsLoading()) return;
    TqnInternetItem* One = Item();
    // A running download keeps its file: it is the one its data goes to.
    if (!One->IsBusy()) One->SetLocalFile(FileNameInFolder(One->LocalFile(), FLocalFolder));
    DoChanged(One);
}

void TqnDownLoader::DoDataTextProceed(TqnStringList* Text) {
    if (OnDataTextProceed) OnDataTextProceed(this, Text);
}

void TqnDownLoader::WriteProperties(TqnWriter& Writer) const {
    TqnSingleInternetControl::WriteProperties(Writer);
    Writer.WriteString("LocalFolder", FLocalFolder);
    Writer.WriteInteger("PreviewCharCount", FPreviewCharCount, 256);
    Writer.WriteBoolean("CorrectResourceTime", FCorrectResourceTime, true);
}

void TqnDownLoader::ReadProperties(TqnReader& Reader) {
    TqnSingleInternetControl::ReadProperties(Reader);
    FLocalFolder = Reader.ReadString("LocalFolder", FLocalFolder);
    SetPreviewCharCount(
        static_cast<int32_t>(Reader.ReadInteger("PreviewCharCount", FPreviewCharCount)));
    FCorrectResourceTime = Reader.ReadBoolean("CorrectResourceTime", FCorrectResourceTime);
}

// Its item

TqnCustomInternetControl* TqnSingleDownLoadItem::GetControl() const {
    return static_cast<TqnSingleItemList*>(Collection())->Owner();
}

TqnDownLoader* TqnSingleDownLoadItem::DownLoader() const {
    return dynamic_cast<TqnDownLoader*>(GetControl());
}

void TqnSingleDownLoadItem::DoDataTextProceed(TqnStringList* Text) {
    if (TqnDownLoader* Control = DownLoader()) Control->DoDataTextProceed(Text);
}

bool TqnSingleDownLoadItem::GetCorrectResourceTime() const {
    TqnDownLoader* Control = DownLoader();
    return Control ? Control->CorrectResourceTime() : true;
}

int32_t TqnSingleDownLoadItem::GetPreviewCharCount() const {
    TqnDownLoader* Control = DownLoader();
    return Control ? Control->PreviewCharCount() : 256;
}

std::string TqnSingleDownLoadItem::GetLocalFolder() const {
    TqnDownLoader* Control = DownLoader();
    return Control ? Control->LocalFolder() : std::string();
}

} // namespace qn
