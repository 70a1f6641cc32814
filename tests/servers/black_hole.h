#pragma once

namespace qn::test {

// A loopback port whose listening queue is full: the system drops further connection attempts,
// so a connect neither succeeds nor fails, as with a host that does not answer.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    int Port() const { return FPort; }

private:
    int FListener = -1;
    int FWaiting[4] = {-1, -1, -1, -1}; // the connections that fill the queue
    int FPort = 0;
};

} // namespace qn::test
