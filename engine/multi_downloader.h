#pragma once

#include "engine/download_item.h"
#include "engine/internet_control.h"

#include <functional>
#include <memory>
#include <string>

namespace qn {

class TqnZovazAzidEdadaz;

using TqnOnDataTextProceed = std::function<void(TqnZovazAzidEdadaz* Sender, TqnDownLoadItem* Item,
                                                TqnStringList* Text)>;
using TqnOnGrabbedUrlEvent = std::function<void(TqnZovazAzidEdadaz* Sender, TqnDownLoadItem* Item,
                                                bool& CanProcess, bool& Handled)>;
// ANewName starts empty (or with a free name when the name was not the user's choice); Action
// starts as faReplace (faRename then).
using TqnOnFileExists = std::function<void(TqnZovazAzidEdadaz* Sender, const std::string& AFileName,
                                           std::string& ANewName, TqnFileExistsAction& Action)>;

// Downloads a list of resources to local files: the segments, the local names, what happens to a
// file that exists, decoding, file dates and text previews.
class TqnZovazAzidEdadaz : public TqnMultiInternetControl {
public:
    explicit TqnZovazAzidEdadaz(TqnComponent* Owner = nullptr);
    // The items go first: they still talk to the control while they stop.
    ~TqnZovazAzidEdadaz() override;

    TqnDownLoadList* DownLoadList() const { return FDownLoadList.get(); }
    // Copies the items of the given list, and moves their files into LocalFolder.
    void SetDownLoadList(const TqnDownLoadList* Value);
    const std::string& LocalFolder() const { return FLocalFolder; }
    // Moves every item's file into the new folder.
    void SetLocalFolder(const std::string& Value);
    // 0: the whole file (up to a zero byte); negative values are ignored.
    int32_t PreviewCharCount() const { return FPreviewCharCount; }
    void SetPreviewCharCount(int32_t Value) {
        if (Value >= 0) FPreviewCharCount = Value;
    }
    bool CorrectResourceTime() const { return FCorrectResourceTime; }
    void SetCorrectResourceTime(bool Value) { FCorrectResourceTime = Value; }
    TqnGrabOptions GrabOptions() const { return FGrabOptions; }
    void SetGrabOptions(TqnGrabOptions Value) { FGrabOptions = Value; }
    bool Grabbing() const { return FGrabbing; }

    TqnOnDataTextProceed OnDataTextProceed;
    TqnOnGrabbedUrlEvent OnCanProcessGrabbedUrl;
    TqnOnGrabbedUrlEvent OnProcessNextUrl;
    TqnOnFileExists OnFileExists;

    TqnInternetItem* GetItem(int Index) const override { return FDownLoadList->Items(Index); }
    int GetItemCount() const override { return FDownLoadList->Count(); }
    bool CanProcess(TqnInternetItem* Item) override;
    void Stop(TqnInternetItem* Item) override;
    void DoIsBusyChanged() override;

    virtual void DoDataTextProceed(TqnDownLoadItem* Item, TqnStringList* Text);
    virtual void DoProcessNextUrl(TqnDownLoadItem* Item, bool& CanProcess, bool& Handled);
    virtual void DoCanProcessGrabbedUrl(TqnDownLoadItem* Item, bool& CanProcess, bool& Handled);

    void WriteProperties(TqnWriter& Writer) const override;
    void ReadProperties(TqnReader& Reader) override;
    void Loaded() override;

private:
    void MoveFilesIntoFolder();

    std::unique_ptr<TqnDownLoadList> FDownLoadList;
    std::string FLocalFolder;
    int32_t FPreviewCharCount = 256;
    bool FCorrectResourceTime = true;
    TqnGrabOptions FGrabOptions{gaGrabImages};
    bool FGrabbing = false;
};

} // namespace qn
