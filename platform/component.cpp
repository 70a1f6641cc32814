#include "platform/component.h"

#include <algorithm>

namespace qn {

namespace {

void Erase(std::vector<TqnComponent*>& List, TqnComponent* Item) {
    List.erase(std::remove(List.begin(), List.end(), Item), List.end());
}

} // namespace

TqnComponent::TqnComponent(TqnComponent* Owner) : FOwner(Owner) {
    if (FOwner) FOwner->Insert(this);
}

TqnComponent::~TqnComponent() {
    NotifyDestruction();
    while (!FComponents.empty()) delete FComponents.back(); // each removes itself
    if (FOwner) FOwner->Remove(this);
}

void TqnComponent::NotifyDestruction() {
    FComponentState |= csDestroying;
    // Whoever asked is told first, so that no reference outlives this object.
    while (!FFreeNotifies.empty()) {
        TqnComponent* Other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        Erase(Other->FFreeNotifies, this);
        Other->Notification(this, opRemove);
    }
}

void TqnComponent::Insert(TqnComponent* Component) {
    FComponents.push_back(Component);
    Notification(Component, opInsert);
}

void TqnComponent::Remove(TqnComponent* Component) {
    Erase(FComponents, Component);
    Notification(Component, opRemove);
}

void TqnComponent::SetDesigning(bool Value) {
    if (Value)
        FComponentState |= csDesigning;
    else
        FComponentState &= static_cast<TqnComponentState>(~csDesigning);
}

void TqnComponent::SetLoading(bool Value) {
    if (Value)
        FComponentState |= csLoading;
    else
        FComponentState &= static_cast<TqnComponentState>(~csLoading);
}

void TqnComponent::FreeNotification(TqnComponent* Other) {
    if (!Other || Other == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), Other) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(Other);
        Other->FFreeNotifies.push_back(this);
    }
}

void TqnComponent::RemoveFreeNotification(TqnComponent* Other) {
    if (!Other) return;
    Erase(FFreeNotifies, Other);
    Erase(Other->FFreeNotifies, this);
}

void TqnComponent::WriteProperties(TqnWriter&) const {}
void TqnComponent::ReadProperties(TqnReader&) {}
void TqnComponent::Loaded() {}

void TqnComponent::Notification(TqnComponent*, TqnOperation) {}

} // namespace qn
