#pragma once

#include "platform/persistent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

class TqnReader;
class TqnWriter;

enum TqnOperation : uint8_t { opInsert, opRemove };

// The states in which a component holds back its reactions to changes.
enum TqnComponentStateFlag : uint8_t {
    csLoading = 1,    // its stored form is being read
    csDestroying = 2, // it is going away
    csDesigning = 4,  // a designer edits it; nothing runs
};
using TqnComponentState = uint8_t;

// A named object with an owner. The owner destroys what it owns; components that asked for
// FreeNotification are told when a component goes, so they drop their references to it.
class TqnComponent : public TqnPersistent {
public:
    explicit TqnComponent(TqnComponent* Owner = nullptr);
    ~TqnComponent() override;
    TqnComponent(const TqnComponent&) = delete;
    TqnComponent& operator=(const TqnComponent&) = delete;

    TqnComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TqnComponent* Components(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

    TqnComponentState ComponentState() const { return FComponentState; }
    bool IsLoading() const { return FComponentState & csLoading; }
    bool IsDestroying() const { return FComponentState & csDestroying; }
    bool IsDesigning() const { return FComponentState & csDesigning; }
    void SetDesigning(bool Value);

    // Asks to be told (through Notification) when the other component goes.
    void FreeNotification(TqnComponent* Other);
    void RemoveFreeNotification(TqnComponent* Other);

    // The published properties as the stored form holds them.
    virtual void WriteProperties(TqnWriter& Writer) const;
    virtual void ReadProperties(TqnReader& Reader);
    // Called once the stored form has been read.
    virtual void Loaded();

    // Sets or clears csLoading around reading a stored form.
    void SetLoading(bool Value);

protected:
    virtual void Notification(TqnComponent* Component, TqnOperation Operation);
    // Tells whoever asked that this component goes. The destructor does; a derived class whose
    // users must be done with it before its own parts go calls it first in its destructor.
    void NotifyDestruction();

private:
    void Insert(TqnComponent* Component);
    void Remove(TqnComponent* Component);

    TqnComponent* FOwner;
    std::string FName;
    std::vector<TqnComponent*> FComponents;
    std::vector<TqnComponent*> FFreeNotifies;
    TqnComponentState FComponentState = 0;
};

} // namespace qn
