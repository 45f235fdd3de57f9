// Who may use the pipe: the tray shape gives peers of another uid nothing
// (even when the file modes were loosened by hand); the service answers
// every local user and takes its privileged requests only from root, its
// administrators' group and its own uid; the client talks to no server end
// that belongs to someone other than root or itself.

#include "tests/pipe/PipeTestSupport.h"

#include "contract/PipeCommands.h"
#include "pipe/IPCCommandTable.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/WaitLimit.h"

#include <dirent.h>

#include <future>

namespace {

using namespace pipe_test;

// In the child: connects, sends "VERSION" and tells what came back:
// 0 the version, 1 no connection, 2 no reply (closed or reset), 3 another
// reply.
int askVersion(const std::string& path)
{
    int fd = rawConnect(path);
    if (fd < 0)
        return 1;
    std::string reply = rawExchange(fd, "VERSION");
    ::close(fd);
    if (reply == "5.1.3")
        return 0;
    return reply.rfind("<", 0) == 0 ? 2 : 3;
}

// In the child: the real program's control switch, "zrui -t VERSION", as
// the child's uid; 0 when it printed the version.
int programAsksVersion()
{
    int out[2];
    if (::pipe(out) != 0)
        return 20;
    pid_t program = ::fork();
    if (program == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        const std::string zrui = std::string(std::getenv("ZR_BINARY_DIR")) + "/zrui";
        ::execl(zrui.c_str(), zrui.c_str(), "-t", "VERSION", static_cast<char*>(nullptr));
        ::_exit(21);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; readableWithin(out[0], 8000) && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(program, &status, 0);
    return printed == "5.1.3\n" && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 22;
}

TEST(PipeAccess, TheTrayShapeAnswersOnlyItsOwnUid)
{
    Harness::Options options;
    options.rootMode = 0755;
    Harness harness(options);
    ASSERT_TRUE(harness.isReady()) << harness.statusLine();
    std::string path = harness.socketPath();
    struct stat folder { };
    ASSERT_EQ(::stat(platform::pipeFolderOf(path).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());

    // The folder keeps the other uid out.
    EXPECT_EQ(runAsOtherUid([&] { return askVersion(path); }), 1);

    // With the modes opened by hand, the peer check still refuses it, and
    // it gets no reply.
    ASSERT_EQ(::chmod(platform::pipeFolderOf(path).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(runAsOtherUid([&] { return askVersion(path); }), 2);
    // The harness writes the handler thread's line out on its main thread.
    EXPECT_TRUE(testing_support::pumpUntil([&] {
        return harness.log().find("of uid 65534 is not allowed on this pipe") != std::string::npos;
    })) << harness.log();
    EXPECT_NE(harness.log().find("IPC connection refused: process"), std::string::npos) << harness.log();

    // Its own uid is served as before.
    EXPECT_EQ(send("VERSION").reply, "5.1.3");
}

// The service shape whose administrators' group is kOtherGid's, its root
// open to be entered.
Harness::Options serviceWithAdministrators()
{
    group* admins = ::getgrgid(kOtherGid);
    Harness::Options options;
    options.service = true;
    options.adminGroup = admins ? admins->gr_name : "";
    options.rootMode = 0755;
    return options;
}

// One local user of the service's pipe, and what it should get.
struct PipeUser {
    const char* name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool administrator; // may send the privileged rows
};

// What one reply was: D "ERROR: Access denied", T "TRUE", F "FALSE", A any
// other reply, X none.
char replyKind(const std::string& reply)
{
    if (reply == "ERROR: Access denied")
        return 'D';
    if (reply == "TRUE" || reply == "FALSE")
        return reply[0];
    const bool none = reply == "<closed>" || reply == "<failed>" || reply == "<write failed>";
    return none ? 'X' : 'A';
}

// Every row of the command table sent by the user (in a child of its uid,
// all at once on a connection each); the kinds of the replies in row order.
std::string askEveryRowAs(const PipeUser& user, const std::string& path, const std::vector<std::string>& requests)
{
    int kinds[2];
    if (::pipe(kinds) != 0)
        return std::string();
    int status = runAsOtherUid(
        [&] {
            for (const std::string& request : requests) {
                int fd = rawConnect(path);
                char kind = fd < 0 ? 'X' : replyKind(rawExchange(fd, request));
                if (fd >= 0)
                    ::close(fd);
                if (::write(kinds[1], &kind, 1) != 1)
                    return 1;
            }
            return 0;
        },
        user.groups, user.gid, static_cast<int>(std::chrono::milliseconds(testing_support::kWaitLimit).count()),
        user.uid);
    ::close(kinds[1]);
    std::string read(requests.size(), '?');
    size_t got = 0;
    for (ssize_t n; got < read.size() && (n = ::read(kinds[0], &read[got], read.size() - got)) > 0;)
        got += static_cast<size_t>(n);
    ::close(kinds[0]);
    return status == 0 ? read : std::string("child ended with ") + std::to_string(status);
}

// The folder modes of a service's pipe: the root may be passed through by
// all, not listed; the pipe's folder and socket are open; every other entry
// of the root is its owner's alone.
void expectServiceModes(const Harness& harness)
{
    struct stat root {
    }, folder{}, socket{};
    ASSERT_EQ(::stat(harness.rootPath().c_str(), &root), 0);
    ASSERT_EQ(::stat(platform::pipeFolderOf(harness.socketPath()).c_str(), &folder), 0);
    ASSERT_EQ(::stat(harness.socketPath().c_str(), &socket), 0);
    EXPECT_EQ(root.st_mode & 07777, 0711u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_EQ(socket.st_mode & 0777, 0666u);
    DIR* entries = ::opendir(harness.rootPath().c_str());
    ASSERT_NE(entries, nullptr);
    while (dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        struct stat info { };
        if (name == "." || name == ".." || name == "pipe" ||
            ::lstat((harness.rootPath() + "/" + name).c_str(), &info) != 0)
            continue;
        EXPECT_EQ(info.st_mode & 077, 0u) << name;
    }
    ::closedir(entries);
}

// Every local user reaches the service; the rows that change it answer only
// root, the administrators' group and the service's own uid, and each
// refusal is logged with the uid and the command. Once with the service as
// root beside a group, once as another uid (its own uid is then the one
// besides root that may change it).
TEST(PipeAccess, EveryLocalUserReachesTheServiceAndOnlyItsAdministratorsChangeIt)
{
    struct Case {
        const char* name;
        Harness::Options options;
        std::vector<PipeUser> users;
        uid_t refusedUid;
    };
    Harness::Options asRoot = serviceWithAdministrators();
    asRoot.rootMode = 0700; // as a first start makes it
    Harness::Options asOther;
    asOther.service = true;
    asOther.asOtherUid = true;
    const std::vector<Case> cases = {
        {"service as root",
         asRoot,
         {{"root", 0, 0, {}, true},
          {"group member", kOtherUid, kOtherGid - 1, {kOtherGid}, true},
          {"plain user", kOtherUid, kOtherGid - 1, {}, false}},
         kOtherUid},
        {"service as another uid",
         asOther,
         {{"root", 0, 0, {}, true},
          {"the service's uid", kOtherUid, kOtherGid, {}, true},
          {"plain user", kOtherUid - 1, kOtherGid - 1, {}, false}},
         kOtherUid - 1},
    };
    std::vector<std::string> requests;
    for (const IPCCommand& row : ipcCommandTable())
        requests.push_back(std::string(row.keyword) + ",x,y");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(c.options);
        ASSERT_TRUE(harness.isReady()) << harness.statusLine() << harness.log();
        // The folders above the root are the installer's: open here.
        ASSERT_EQ(::chmod(platform::pipeFolderOf(harness.rootPath()).c_str(), 0755), 0);
        expectServiceModes(harness);
        // The program's own client takes the service's root, which belongs
        // to root, for a plain user too.
        if (c.options.asOtherUid == false) {
            EXPECT_EQ(runAsOtherUid(programAsksVersion, {}, kOtherGid - 1), 0);
        }

        // The users ask at once: a wait for a reverse-client list lasts.
        std::vector<std::future<std::string>> asked;
        for (const PipeUser& user : c.users)
            asked.push_back(std::async(std::launch::async,
                                       [&, user] { return askEveryRowAs(user, harness.socketPath(), requests); }));
        for (size_t u = 0; u < c.users.size(); ++u) {
            const PipeUser& user = c.users[u];
            const std::string kinds = asked[u].get();
            ASSERT_EQ(kinds.size(), requests.size()) << user.name << ": " << kinds;
            for (size_t i = 0; i < requests.size(); ++i) {
                const IPCCommand& row = ipcCommandTable()[i];
                char expected = row.privileged && !user.administrator ? 'D' : 'A';
                if (std::string(row.keyword) == pipecmd::IsAdministrator)
                    expected = user.administrator ? 'T' : 'F';
                if (expected == 'A') {
                    EXPECT_TRUE(kinds[i] == 'A' || kinds[i] == 'T' || kinds[i] == 'F')
                        << user.name << " " << row.keyword << ": " << kinds[i];
                } else {
                    EXPECT_EQ(kinds[i], expected) << user.name << " " << row.keyword;
                }
            }
        }
        const std::string refusal = "IPC request \"CONFIG_WRITE_STRING\" of uid " + std::to_string(c.refusedUid) +
            " refused: only the service's administrators may send it";
        EXPECT_TRUE(testing_support::pumpUntil([&] { return harness.log().find(refusal) != std::string::npos; }))
            << harness.log();
        // No other uid is named in a refusal.
        EXPECT_EQ(harness.log().find("of uid 0 refused"), std::string::npos) << harness.log();
    }
}

// A server end of the other uid: a child that listens on the pipe's path and
// reports how many bytes any client sent it (-1: nobody connected).
class ForeignServer {
public:
    explicit ForeignServer(const std::string& path) : path(path) { }

    int run(int report)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0)
            return 10;
        char ready = 'r';
        if (::write(report, &ready, 1) != 1)
            return 11;
        int received = -1;
        if (readableWithin(fd, 1500)) {
            int client = ::accept(fd, nullptr, nullptr);
            received = 0;
            char buffer[256];
            while (readableWithin(client, 500)) {
                ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                received += static_cast<int>(n);
            }
            ::close(client);
        }
        if (::write(report, &received, sizeof(received)) != sizeof(received))
            return 12;
        return 0;
    }

private:
    std::string path;
};

TEST(PipeAccess, TheClientSendsNothingToAServerEndOfAnotherUid)
{
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
    };
    // A folder of the other uid; a root folder anybody may write to, where
    // only the peer's credentials give the other uid away.
    const Case cases[] = {{"foreign folder", kOtherUid, 0700}, {"foreign peer", 0, 0777}};
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        std::string root = dir.file("root");
        ::mkdir(root.c_str(), 0755);
        ::setenv("ZR_PLATFORM_ROOT", root.c_str(), 1);
        std::string path = platform::pipeSocketPath(kIpcPipeName);
        std::string folder = platform::pipeFolderOf(path);
        ASSERT_EQ(::mkdir(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner == 0 ? 0 : kOtherGid), 0);

        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        std::thread child([&] {
            ForeignServer server(path);
            runAsOtherUid([&] { return server.run(report[1]); });
        });
        char ready = 0;
        ASSERT_TRUE(readableWithin(report[0], 5000)) << c.name;
        ASSERT_EQ(::read(report[0], &ready, 1), 1);

        Exchange got = send("USE,hub.1,secret");
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.error, "ERROR: IPC client CreateFile failed, error 13 (Permission denied)") << c.name;

        int received = -2;
        ASSERT_TRUE(readableWithin(report[0], 5000)) << c.name;
        ASSERT_EQ(::read(report[0], &received, sizeof(received)), static_cast<ssize_t>(sizeof(received)));
        EXPECT_LE(received, 0) << c.name << ": the client sent " << received << " bytes";
        child.join();
        ::close(report[0]);
        ::close(report[1]);
    }
}

} // namespace

namespace {

// In the child: holds `count` connections, every other one idle and the rest
// slow (half a length prefix and no more), tells the parent how many it
// opened, and keeps them until the parent closes its end of `control`. A
// connection beyond the uid's share may be closed by the server before its
// half prefix is written: that one is not held.
int holdConnections(const std::string& path, int count, int report, int control)
{
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        int fd = rawConnect(path);
        if (fd < 0)
            continue;
        const char half[2] = {5, 0};
        if (i % 2 == 1 && ::send(fd, half, sizeof half, MSG_NOSIGNAL) != 2) {
            ::close(fd);
            continue;
        }
        held.push_back(fd);
    }
    int opened = static_cast<int>(held.size());
    if (::write(report, &opened, sizeof opened) != sizeof opened)
        return 31;
    char done = 0;
    while (::read(control, &done, 1) > 0) { }
    for (int fd : held)
        ::close(fd);
    return 0;
}

} // namespace

// An admitted member holds 400 idle or slow connections: root's request is
// answered all the same, the member's connections beyond its share are
// closed at once, and the ones it keeps are closed once their deadline for
// a request has passed.
TEST(PipeAccess, RootIsAnsweredWhileAnotherUidHoldsManyIdleOrSlowConnections)
{
    Harness harness(serviceWithAdministrators());
    ASSERT_TRUE(harness.isReady()) << harness.statusLine();
    int report[2];
    int control[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(control), 0);
    std::thread member([&] {
        runAsOtherUid(
            [&] {
                ::close(control[1]);
                return holdConnections(harness.socketPath(), 400, report[1], control[0]);
            },
            {}, kOtherGid, 120000);
    });
    // Ends the member's hold and joins it on every way out of the test.
    struct Release {
        int fd;
        std::thread& member;
        ~Release()
        {
            ::close(fd);
            member.join();
        }
    } release{control[1], member};
    int opened = 0;
    ASSERT_TRUE(readableWithin(report[0], 90000));
    ASSERT_EQ(::read(report[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    EXPECT_GT(opened, 0);

    Exchange version = send("VERSION");
    EXPECT_TRUE(version.ok) << version.error;
    EXPECT_EQ(version.reply, "5.1.3");
    const std::string binary = std::string(std::getenv("ZR_BINARY_DIR")) + "/zrui";
    testing_support::ProcessResult program = testing_support::runProcess({binary, "-t", "VERSION"});
    EXPECT_EQ(program.out, "5.1.3\n") << program.err;
    // The server writes its log lines on its own threads: they are waited for.
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] {
            return harness.log().find("IPC connections of uid 65534 refused: it holds its share") != std::string::npos;
        },
        testing_support::kWaitLimit))
        << harness.log();
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return harness.log().find("no whole request came within") != std::string::npos; },
        testing_support::kWaitLimit))
        << harness.log();

    for (int fd : {report[0], report[1], control[0]})
        ::close(fd);
}
