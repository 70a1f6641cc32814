#include "ui/progress_bar_dc.h"

#include <utility>

namespace qn {

// The notifier

TqnProgressBarDCNotifier::TqnProgressBarDCNotifier(TqnCustomInternetControl* Control,
                                                   TqnProgressBarDC* Bar)
    : TqnControlNotifier(Control), FBar(Bar) {}

void TqnProgressBarDCNotifier::DoResourceStateChanged(TqnInternetItem* Item) {
    FCurrentItem = Item;
    FBar->Changed();
}

void TqnProgressBarDCNotifier::DoItemDeleted(TqnInternetItem* Item) {
    const bool WasCurrent = Item == FCurrentItem;
    if (WasCurrent) FCurrentItem = nullptr;
    TqnControlNotifier::DoItemDeleted(Item);
    // The picture still shows the item that is going. Last: a repaint may run the application's
    // handlers, and they may unbind the bar and so free this notifier.
    if (WasCurrent) FBar->SourceChanged();
}

void TqnProgressBarDCNotifier::DoControlDestroyed() {
    // Frees this notifier: nothing of it is used after the call.
    FBar->ControlDestroyed();
}

// The bar

TqnProgressBarDC::TqnProgressBarDC(TqnComponent* Owner) : TqnProgressBar(Owner) {}

TqnProgressBarDC::~TqnProgressBarDC() {
    // Leaves the control's observers before anything of the bar goes.
    FNotifier.reset();
}

void TqnProgressBarDC::SetInternetControl(TqnCustomInternetControl* Value) {
    if (Value == FInternetControl) return;
    if (FInternetControl) {
        // The notifier leaves the old control's observers as it goes.
        FNotifier.reset();
        std::exchange(FInternetControl, nullptr)->RemoveFreeNotification(this);
    }
    if (Value) {
        FInternetControl = Value;
        Value->FreeNotification(this);
        FNotifier = std::make_unique<TqnProgressBarDCNotifier>(Value, this);
    }
    SourceChanged();
}

void TqnProgressBarDC::ControlDestroyed() {
    // The control is part way through its destructor: nothing of it is touched. Its removal
    // notice still comes, from its base, and then finds the bar unbound.
    FInternetControl = nullptr;
    FNotifier.reset(); // it no longer belongs to the control's observers
    SourceChanged();
}

void TqnProgressBarDC::Notification(TqnComponent* Component, TqnOperation Operation) {
    if (Operation == opRemove && Component && Component == FInternetControl)
        SetInternetControl(nullptr);
    TqnProgressBar::Notification(Component, Operation);
}

TqnResourceStateList* TqnProgressBarDC::GetResourceState() {
    if (!FNotifier) return TqnProgressBar::GetResourceState();
    TqnInternetItem* Item = FNotifier->CurrentItem();
    return Item ? Item->ResourceState() : nullptr;
}

void TqnProgressBarDC::SourceChanged() {
    // A repaint asked of the parent, not a change report: nothing about the bar's look changed.
    Invalidate();
}

} // namespace qn
