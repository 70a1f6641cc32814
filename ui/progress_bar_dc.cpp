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
    if (Item == FCurrentItem) {
        FCurrentItem = nullptr;
        // The picture still shows the item that is going.
        FBar->SourceChanged();
    }
    TqnControlNotifier::DoItemDeleted(Item);
}

void TqnProgressBarDCNotifier::DoControlDestroyed() {
    // Frees this notifier: nothing of it is used after the call.
    FBar->Unbind(true);
}

// The bar

TqnProgressBarDC::TqnProgressBarDC(TqnComponent* Owner) : TqnProgressBar(Owner) {}

TqnProgressBarDC::~TqnProgressBarDC() {
    // Leaves the control's observers before anything of the bar goes.
    FNotifier.reset();
}

void TqnProgressBarDC::SetInternetControl(TqnCustomInternetControl* Value) {
    if (Value == FInternetControl) return;
    if (FInternetControl) Unbind(false);
    if (Value) {
        FInternetControl = Value;
        Value->FreeNotification(this);
        FNotifier = std::make_unique<TqnProgressBarDCNotifier>(Value, this);
    }
    SourceChanged();
}

void TqnProgressBarDC::Unbind(bool ControlGone) {
    TqnCustomInternetControl* Old = std::exchange(FInternetControl, nullptr);
    // Kept alive until the end: when the control is going, this runs inside the notifier's call.
    std::unique_ptr<TqnProgressBarDCNotifier> Gone = std::move(FNotifier);
    if (!ControlGone) {
        Gone.reset(); // leaves the control's observers
        Old->RemoveFreeNotification(this);
    } else {
        SourceChanged();
    }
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
