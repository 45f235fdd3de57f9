// The pipe server of the program in a process of its own (the harness), and
// the pipe client in this one: requests, replies, waits and limits as a
// second process sees them.

#include "tests/pipe/PipeTestSupport.h"

#include <atomic>
#include <future>
#include <iterator>
#include <string>

namespace {

using namespace pipe_test;

class PipeHarnessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.isReady()) << harness.statusLine() << "\n" << harness.log(); }
    Harness harness;
};

TEST_F(PipeHarnessTest, RequestsReachTheirEntriesAndUnknownOnesAreNamedAsReceived)
{
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {"  is service ", "FALSE"},
        {"Version", "5.1.3"},
        {"frob,1", "ERROR: Unknown IPC request \"frob,1\""},
        {"", "ERROR: Unknown IPC request \"\""},
        {" Stop Using All x ", "ERROR: Unknown IPC request \" Stop Using All x \""},
        {"CONFIG_WRITE_STRING,/General/HotKeys,a, b,c", "OK"},
        {"config_read_string,/General/HotKeys", "a, b,c"},
        {"CONFIG_READ_STRING,/Test/Missing,x,y", "x,y"},
        // A reply beyond ASCII, its first such character late in the text.
        {"CONFIG_WRITE_STRING,/Test/Name,Printer in the caf\xc3\xa9 \xe2\x98\x83", "OK"},
        {"CONFIG_READ_STRING,/Test/Name", "Printer in the caf\xc3\xa9 \xe2\x98\x83"},
        {"CONFIG_READ_STRING,/Test/Missing", ""},
        {"CONFIG_WRITE_BOOL,/General/AutoMinimize,true", "OK"},
        {"CONFIG_READ_BOOL,/General/AutoMinimize,0", "TRUE"},
        {"CONFIG_WRITE_BOOL,/General/AutoMinimize,yes", "OK"},
        {"CONFIG_READ_BOOL,/General/AutoMinimize,1", "FALSE"},
        {"CONFIG_READ_BOOL,/Test/Missing,True", "TRUE"},
        {"CONFIG_WRITE_INT,/Transport/PingInterval,  -42xyz,TRUE", "OK"},
        {"CONFIG_READ_INT,/Transport/PingInterval,3", "-42"},
        {"CONFIG_READ_LONG,/Test/Missing,  17", "17"},
        {"CONFIG_READ_INT,/Test/Missing,abc", "0"},
        {"GET_CONNECTION_IP_AS_STRING,65537", ""},
        {"DELETE_CONFIG_ON_EXIT", "OK"},
    };
    for (const Case& c : cases) {
        Exchange got = send(c.request);
        EXPECT_TRUE(got.ok) << c.request << ": " << got.error;
        EXPECT_EQ(got.reply, c.reply) << c.request;
    }
}

TEST_F(PipeHarnessTest, TwoRequestsOnOneConnectionGetTwoRepliesAndAnEmptyReplyIsAReply)
{
    int fd = rawConnect(harness.socketPath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rawExchange(fd, "VERSION"), "5.1.3");
    EXPECT_EQ(rawExchange(fd, "IS SERVICE"), "FALSE");
    EXPECT_EQ(rawExchange(fd, "HARNESS REPLY,0"), "");
    ::close(fd);

    Exchange empty = send("HARNESS REPLY,0");
    EXPECT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.reply, "");
}

TEST_F(PipeHarnessTest, TwentyParallelClientsEachGetTheirOwnReply)
{
    constexpr int kClients = 20;
    std::vector<std::future<Exchange>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::async(std::launch::async, [i] {
            return send("CONFIG_READ_STRING,/Test/Client" + std::to_string(i) + ",client " + std::to_string(i));
        }));
    for (int i = 0; i < kClients; ++i) {
        Exchange got = clients[i].get();
        EXPECT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.reply, "client " + std::to_string(i));
    }
}

TEST_F(PipeHarnessTest, DeviceWaitsEndOnTheMatchingEventOnlyAndFailAfterTheirTime)
{
    struct Case {
        const char* wait;
        const char* event; // posted from a second connection once every wait is registered
        const char* reply;
    };
    const Case cases[] = {
        {"HARNESS WAIT,7,1,0", "HARNESS BIND,7,1,0", "OK"},
        {"HARNESS WAIT,8,1,1", "HARNESS DEVICE,8,1,FREE", "OK"},
        {"HARNESS WAITKEY,SER-1", "HARNESS ACK,SER-1,a:1,b:2", "a:1,b:2"},
        {"HARNESS WAITKEY,SER-2", "HARNESS ACK,SER-2,", ""},
        // In use by another client, another device, another connection, the
        // wrong direction, another serial: none of them ends the wait.
        {"HARNESS WAIT,9,1,0", "HARNESS DEVICE,9,1,OTHER", "FAILED"},
        {"HARNESS WAIT,10,1,0", "HARNESS DEVICE,11,1,HERE", "FAILED"},
        {"HARNESS WAIT,12,1,0", "HARNESS DEVICE,12,2,HERE", "FAILED"},
        {"HARNESS WAIT,13,1,1", "HARNESS DEVICE,13,1,HERE", "FAILED"},
        // The server's word that it bound the device is no attachment.
        {"HARNESS WAIT,14,1,0", "HARNESS DEVICE,14,1,HERE", "FAILED"},
        {"HARNESS WAITKEY,SER-3", "HARNESS ACK,SER-4,x", "FAILED"},
    };
    struct Outcome {
        Exchange exchange;
        long ms;
    };
    std::vector<std::future<Outcome>> waits;
    for (const Case& c : cases)
        waits.push_back(std::async(std::launch::async, [&c] {
            auto start = Clock::now();
            Exchange got = send(c.wait);
            return Outcome{got, msSince(start)};
        }));
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        const std::string log = harness.log();
        size_t waiting = 0;
        for (size_t at = log.find("HARNESS waiting: "); at != std::string::npos;
             at = log.find("HARNESS waiting: ", at + 1))
            ++waiting;
        return waiting == std::size(cases);
    })) << harness.log();
    for (const Case& c : cases)
        EXPECT_EQ(send(c.event).reply, "OK") << c.event;
    for (size_t i = 0; i < waits.size(); ++i) {
        Outcome got = waits[i].get();
        const Case& c = cases[i];
        EXPECT_TRUE(got.exchange.ok) << c.wait << ": " << got.exchange.error;
        EXPECT_EQ(got.exchange.reply, c.reply) << c.wait;
        // A wait that no event ends fails after its 3 s, however late under
        // load; one that an event ends says so in its reply.
        if (std::string(c.reply) == "FAILED") {
            EXPECT_GE(got.ms, 3000) << c.wait;
        }
    }
}

TEST_F(PipeHarnessTest, MessagesBeyondTheLimitsAreRefusedFromTheirLength)
{
    // A request at the limit is served; one byte more is refused with a
    // reply, and the connection ends without its body being waited for.
    std::string pad(platform::kPipeRequestLimit - std::strlen("CONFIG_READ_STRING,/Test/Missing,"), 'p');
    int fd = rawConnect(harness.socketPath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rawExchange(fd, "CONFIG_READ_STRING,/Test/Missing," + pad), pad);
    unsigned char header[4] = {0x01, 0x00, 0x01, 0x00}; // 65537
    ASSERT_EQ(::send(fd, header, sizeof(header), MSG_NOSIGNAL), 4);
    ASSERT_TRUE(readableWithin(fd, 2000));
    std::string reply;
    ASSERT_EQ(platform::readPipeMessage(fd, reply, platform::kPipeReplyLimit).status, platform::PipeIo::Ok);
    EXPECT_EQ(reply, "ERROR: IPC request of 65537 bytes is longer than the limit of 65536 bytes");
    EXPECT_EQ(platform::readPipeMessage(fd, reply, platform::kPipeReplyLimit).status, platform::PipeIo::Closed);
    ::close(fd);

    // The client does not send what the server would refuse.
    Exchange tooLong = send("VERSION," + std::string(platform::kPipeRequestLimit, 'v'));
    EXPECT_FALSE(tooLong.ok);
    EXPECT_EQ(tooLong.error, "ERROR: IPC client WriteFile failed, error 90 (Message too long)");

    // A reply at the limit arrives whole; beyond it the server says so.
    Exchange atLimit = send("HARNESS REPLY," + std::to_string(platform::kPipeReplyLimit));
    EXPECT_TRUE(atLimit.ok) << atLimit.error;
    EXPECT_EQ(atLimit.reply.size(), platform::kPipeReplyLimit);
    Exchange beyond = send("HARNESS REPLY," + std::to_string(platform::kPipeReplyLimit + 1));
    EXPECT_TRUE(beyond.ok) << beyond.error;
    EXPECT_EQ(beyond.reply, "ERROR: IPC reply of 16777217 bytes is longer than the limit of 16777216 bytes");
    // The server goes on serving.
    EXPECT_EQ(send("VERSION").reply, "5.1.3");
}

TEST_F(PipeHarnessTest, ASecondServerOnTheSameNameFailsToStartAndTheFirstKeepsServing)
{
    Harness::Options options;
    options.root = harness.rootPath();
    Harness second(options);
    EXPECT_FALSE(second.isReady());
    EXPECT_EQ(second.statusLine().rfind("FAILED Create pipe failed, error 98 (another instance is listening at ", 0),
              0u)
        << second.statusLine();
    EXPECT_NE(second.exitStatus(5000), 0);
    EXPECT_EQ(send("VERSION").reply, "5.1.3");
}

TEST(PipeHarnessService, TheServiceShapeSaysSoAndRefusesAnAdministratorsGroupThatDoesNotExist)
{
    {
        Harness::Options options;
        options.service = true;
        Harness service(options);
        ASSERT_TRUE(service.isReady()) << service.statusLine();
        EXPECT_EQ(send("IS SERVICE").reply, "TRUE");
        // No "zrclient-admin" group here: only root changes the service, but
        // every local user reaches it, through a root made owner-only.
        struct stat folder {
        }, root{};
        ASSERT_EQ(::stat(platform::pipeFolderOf(service.socketPath()).c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0755u);
        ASSERT_EQ(::stat(service.rootPath().c_str(), &root), 0);
        EXPECT_EQ(root.st_mode & 07777, 0711u);
    }
    Harness::Options options;
    options.service = true;
    options.adminGroup = "zr-no-such-group";
    Harness refused(options);
    EXPECT_FALSE(refused.isReady());
    EXPECT_EQ(refused.statusLine(),
              "FAILED Create pipe failed, the administrators' group \"zr-no-such-group\" does not exist");
}

TEST(PipeHarnessAbsent, NothingListeningAndAStaleSocketBothSayNotRunningAtOnce)
{
    testing_support::TempDir dir;
    std::string root = dir.file("root");
    ::mkdir(root.c_str(), 0700);
    ::setenv("ZR_PLATFORM_ROOT", root.c_str(), 1);

    // Below the client's one-second wait for a busy server: what is measured
    // is that it does not wait, with all the room a loaded machine needs.
    auto start = Clock::now();
    Exchange none = send("LIST");
    EXPECT_LT(msSince(start), 950);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, WindowsIPCClient::kNotRunningText);

    // A socket file left by a server that ended without removing it.
    std::string path = platform::pipeSocketPath(kIpcPipeName);
    ::mkdir(platform::pipeFolderOf(path).c_str(), 0700);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    start = Clock::now();
    Exchange stale = send("LIST");
    EXPECT_LT(msSince(start), 950);
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.error, WindowsIPCClient::kNotRunningText);

    // A server starting on it takes the name over.
    Harness::Options options;
    options.root = root;
    Harness harness(options);
    EXPECT_EQ(harness.statusLine(), "READY " + path);
    EXPECT_EQ(send("VERSION").reply, "5.1.3");
}

} // namespace
