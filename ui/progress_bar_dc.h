#pragma once

#include "engine/internet_control.h"
#include "ui/progress_bar.h"

#include <memory>

namespace qn {

class TqnProgressBarDC;

// Watches a control for its bar: the item whose segments changed last is the one the bar shows.
class TqnProgressBarDCNotifier : public TqnControlNotifier {
public:
    TqnProgressBarDCNotifier(TqnCustomInternetControl* Control, TqnProgressBarDC* Bar);

    TqnProgressBarDC* Bar() const { return FBar; }
    // The item whose state list changed last; none before the first change and once it is gone.
    TqnInternetItem* CurrentItem() const { return FCurrentItem; }

    void DoResourceStateChanged(TqnInternetItem* Item) override;
    void DoItemDeleted(TqnInternetItem* Item) override;
    void DoControlDestroyed() override;

private:
    TqnProgressBarDC* FBar;
    TqnInternetItem* FCurrentItem = nullptr;
};

// A progress bar that follows a download control: it shows the segments of whichever of the
// control's items changed last, repainting on every change. Without a control it shows its own
// list like any progress bar. The control reference is not part of the stored form: it names
// another component, so whoever places both binds them after reading.
class TqnProgressBarDC : public TqnProgressBar {
public:
    explicit TqnProgressBarDC(TqnComponent* Owner = nullptr);
    ~TqnProgressBarDC() override;

    TqnCustomInternetControl* InternetControl() const { return FInternetControl; }
    void SetInternetControl(TqnCustomInternetControl* Value);
    // Exists exactly while a control is set.
    TqnProgressBarDCNotifier* Notifier() const { return FNotifier.get(); }

protected:
    void Notification(TqnComponent* Component, TqnOperation Operation) override;
    // Bound: the current item's list, or none before the first change; unbound: the own list.
    TqnResourceStateList* GetResourceState() override;

private:
    friend class TqnProgressBarDCNotifier;
    // Called from within the control's destructor, through the notifier.
    void ControlDestroyed();
    // The picture no longer matches what the bar follows.
    void SourceChanged();

    TqnCustomInternetControl* FInternetControl = nullptr;
    std::unique_ptr<TqnProgressBarDCNotifier> FNotifier;
};

} // namespace qn
