#include "tests/servers/ftp_server.h"

#include "tests/servers/content.h"
#include "tests/servers/selftest/curl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qn::test {
namespace {

TEST(FtpServer, ServesFilesPassiveAndActiveToUserAndAnonymous) {
    FtpServer Server;
    std::string Path = Server.AddFile("/pub/data.bin", 150000);
    struct Case {
        std::string Url;
        std::vector<std::string> Arguments;
        const char* Command; // what the log shows the data connection was set up with
    } Cases[] = {
        {Server.UserUrl(Path), {}, "<- EPSV"},
        {Server.Url(Path), {}, "<- EPSV"},
        {Server.UserUrl(Path), {"--ftp-port", "-"}, "<- EPRT"},
        {Server.UserUrl(Path), {"--ftp-port", "-", "--disable-eprt"}, "<- PORT"},
        {Server.UserUrl(Path), {"--range", "100000-"}, "<- REST 100000"},
    };
    for (const auto& C : Cases) {
        auto Arguments = C.Arguments;
        Arguments.push_back(C.Url);
        SCOPED_TRACE(testing::PrintToString(Arguments));
        size_t LogBefore = Server.Log().size();
        CurlResult Result = Curl(Arguments);
        EXPECT_EQ(Result.Exit, 0);
        uint64_t From = C.Command == std::string("<- REST 100000") ? 100000 : 0;
        EXPECT_EQ(Result.Body, MakeContent(From, 150000 - From));
        EXPECT_NE(Server.Log().find(C.Command, LogBefore), std::string::npos);
    }
}

TEST(FtpServer, AnswersSizeAndRefusesWrongPasswordsAndMissingFiles) {
    FtpServer Server;
    std::string Path = Server.AddFile("/a.bin", 12345);
    CurlResult Head = Curl({"--head", Server.UserUrl(Path)});
    EXPECT_EQ(Head.Exit, 0);
    EXPECT_NE(Head.Body.find("Content-Length: 12345"), std::string::npos) << Head.Body;
    EXPECT_NE(Head.Body.find("Last-Modified:"), std::string::npos) << Head.Body;
    EXPECT_EQ(Curl({"--user", "alice:wrong", Server.Url(Path)}).Exit, 67); // login denied
    EXPECT_EQ(Curl({Server.Url("/missing.bin")}).Exit, 78);                // no such file
}

// A bare FTP control connection: commands out, the reply's code back (0 when none came within
// two seconds, or the connection ended).
class Control {
public:
    explicit Control(int Port) : FSocket(Connect(Port)) {}
    ~Control() { ::close(FSocket); }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    static int Connect(int Port) {
        const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(static_cast<uint16_t>(Port));
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval Limit{2, 0};
        ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
        if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
            ADD_FAILURE() << "cannot connect to port " << Port;
        return Socket;
    }
    int Reply() {
        // A reply ends with the line that has a blank after its code.
        for (;;) {
            const size_t End = FIn.find("\r\n");
            if (End != std::string::npos) {
                const std::string Line = FIn.substr(0, End);
                FIn.erase(0, End + 2);
                if (Line.size() >= 4 && Line[3] == ' ') return std::atoi(Line.c_str());
                continue;
            }
            char Buffer[512];
            const ssize_t Got = ::recv(FSocket, Buffer, sizeof Buffer, 0);
            if (Got <= 0) return 0;
            FIn.append(Buffer, static_cast<size_t>(Got));
        }
    }
    int Send(const std::string& Command) {
        const std::string Line = Command + "\r\n";
        if (::send(FSocket, Line.data(), Line.size(), MSG_NOSIGNAL) < 0) return 0;
        return Reply();
    }

private:
    int FSocket;
    std::string FIn;
};

// pyftpdlib forgets to let go of the socket of an active data connection: when the session that
// used it ended, it stopped reading whichever new session had been given the socket's number.
TEST(FtpServer, AnActiveTransferLeavesLaterSessionsAlone) {
    FtpServer Server;
    const std::string Path = Server.AddFile("/a.bin", 5000);
    Control First(Server.Port());
    ASSERT_EQ(First.Reply(), 220);
    ASSERT_EQ(First.Send("USER anonymous"), 331);
    ASSERT_EQ(First.Send("PASS x"), 230);
    const int Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(::listen(Listener, 1), 0);
    ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length);
    ASSERT_EQ(First.Send("EPRT |1|127.0.0.1|" + std::to_string(ntohs(Address.sin_port)) + "|"),
              200);
    const int Data = ::accept(Listener, nullptr, nullptr);
    ::close(Listener);
    ASSERT_GE(Data, 0);
    ASSERT_EQ(First.Send("TYPE I"), 200);
    const int Started = First.Send("RETR " + Path);
    EXPECT_TRUE(Started == 125 || Started == 150) << Started;
    std::string Body;
    char Buffer[8192];
    for (ssize_t Got; (Got = ::recv(Data, Buffer, sizeof Buffer, 0)) > 0;)
        Body.append(Buffer, static_cast<size_t>(Got));
    ::close(Data);
    EXPECT_EQ(Body, MakeContent(0, 5000));
    EXPECT_EQ(First.Reply(), 226); // the server's data socket is closed by now

    // The next session most likely gets the number of the data socket just closed.
    Control Second(Server.Port());
    ASSERT_EQ(Second.Reply(), 220);
    EXPECT_EQ(First.Send("QUIT"), 221);
    EXPECT_EQ(First.Reply(), 0); // the first session is gone
    EXPECT_EQ(Second.Send("USER anonymous"), 331) << Server.Log();
}

} // namespace
} // namespace qn::test
