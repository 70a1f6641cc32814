#pragma once

#include <QObject>

#include <memory>

namespace qn {

class TqnMessageQueue;

// Runs the calls that worker threads send to this thread's message queue from within Qt's event
// loop: a call that arrives wakes the loop with an event of its own, so nothing polls. Make one on
// the thread that owns the components (the GUI thread), before they start work; calls that
// arrive after it is gone wait in the queue for whoever processes it next.
class TqnQtMessagePump : public QObject {
public:
    explicit TqnQtMessagePump(QObject* Parent = nullptr);
    ~TqnQtMessagePump() override;
    TqnQtMessagePump(const TqnQtMessagePump&) = delete;
    TqnQtMessagePump& operator=(const TqnQtMessagePump&) = delete;

protected:
    bool event(QEvent* Event) override;

private:
    struct WakeTarget;
    std::shared_ptr<TqnMessageQueue> FQueue;
    // Shared with the wake-up hook, which runs on the sending threads and may outlive the pump.
    std::shared_ptr<WakeTarget> FTarget;
};

} // namespace qn
