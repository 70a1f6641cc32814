#include "qtui/message_pump.h"

#include "platform/message_queue.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <exception>
#include <mutex>

namespace qn {

namespace {

const QEvent::Type ProcessMessagesEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

struct TqnQtMessagePump::WakeTarget {
    std::mutex Mutex;
    QObject* Receiver = nullptr; // none once the pump is going
    // One wake-up event at a time: a burst of calls is run by one pass.
    std::atomic<bool> Pending{false};

    void Wake() {
        if (Pending.exchange(true)) return;
        std::lock_guard<std::mutex> Guard(Mutex);
        // postEvent is safe from any thread; the receiver cannot go while we hold the lock.
        if (Receiver) QCoreApplication::postEvent(Receiver, new QEvent(ProcessMessagesEvent));
    }
};

TqnQtMessagePump::TqnQtMessagePump(QObject* Parent)
    : QObject(Parent), FQueue(TqnMessageQueue::ForCurrentThread()),
      FTarget(std::make_shared<WakeTarget>()) {
    FTarget->Receiver = this;
    std::weak_ptr<WakeTarget> Target = FTarget;
    FQueue->SetWakeUpHook([Target] {
        if (const auto Alive = Target.lock()) Alive->Wake();
    });
    // Calls that came before the pump existed.
    FTarget->Wake();
}

TqnQtMessagePump::~TqnQtMessagePump() {
    FQueue->SetWakeUpHook(nullptr);
    std::lock_guard<std::mutex> Guard(FTarget->Mutex);
    FTarget->Receiver = nullptr;
}

bool TqnQtMessagePump::event(QEvent* Event) {
    if (Event->type() != ProcessMessagesEvent) return QObject::event(Event);
    // Cleared before the pass, so a call that comes during it posts the next wake-up.
    FTarget->Pending = false;
    try {
        FQueue->ProcessMessages();
    } catch (const std::exception& Error) {
        // A posted call failed; an exception must not cross Qt's event loop. What was still
        // waiting behind it gets a pass of its own.
        qWarning("%s", Error.what());
        FTarget->Wake();
    }
    return true;
}

} // namespace qn
