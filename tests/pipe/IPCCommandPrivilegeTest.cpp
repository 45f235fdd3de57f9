// Every row of the pipe's command table, checked for its privilege: a row
// that changes the service's configuration, what it runs or its life is
// refused to a peer that may not change the service; reading state and
// using and stopping devices are not. A new row fails here until it is
// classified.

#include "contract/PipeCommands.h"
#include "pipe/IPCCommandTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

enum class Needs { Privilege, Nothing };

const std::map<std::string, Needs>& expectedPrivileges()
{
    using namespace pipecmd;
    constexpr Needs P = Needs::Privilege;
    constexpr Needs N = Needs::Nothing;
    static const std::map<std::string, Needs> rows = {
        // The configuration (nicknames, server names, auto-use rules, the
        // discovery switches, plain keys).
        {DeviceRename, P},
        {ServerRename, P},
        {AutoUseAll, P},
        {AutoUseHub, P},
        {AutoUsePort, P},
        {AutoUseDevice, P},
        {AutoUseDevicePort, P},
        {AutoUseClearAll, P},
        {AutoFind, P},
        {Reverse, P},
        {ReverseOn, P},
        {ReverseOff, P},
        {SslReverse, P},
        {SslReverseOn, P},
        {SslReverseOff, P},
        {ConfigWriteString, P},
        {ConfigWriteBool, P},
        {ConfigWriteInt, P},
        {DeleteConfigOnExit, P},
        // New servers, and a server's own reverse-client list.
        {ManualHubAdd, P},
        {ManualHubRemove, P},
        {ManualHubRemoveAll, P},
        {AddReverse, P},
        {RemoveReverse, P},
        // The instance's end, and any event at all.
        {Exit, P},
        {Event, P},
        // Using and stopping devices, reads, texts and the window: open to
        // every local user. (CUSTOM EVENT refuses its hook entries in its
        // handler.)
        {Use, N},
        {StopUsing, N},
        {StopUsingAll, N},
        {StopUsingAllLocal, N},
        {List, N},
        {GetClientState, N},
        {DeviceInfo, N},
        {ServerInfo, N},
        {ListReverse, N},
        {ManualHubList, N},
        {ClearLog, N},
        {CustomEvent, N},
        {Help, N},
        {IsService, N},
        {Show, N},
        {Version, N},
        {ConfigReadString, N},
        {ConfigReadLong, N},
        {ConfigReadInt, N},
        {ConfigReadBool, N},
        {ConfigHasKey, N},
        {GetConnectionIpAsString, N},
        {GetSslPeerInfoString, N},
        {IsAdministrator, N},
    };
    return rows;
}

TEST(IPCCommandPrivilege, EveryRowCarriesTheExpectedPrivilege)
{
    const auto& expected = expectedPrivileges();
    std::set<std::string> seen;
    for (const IPCCommand& row : ipcCommandTable()) {
        SCOPED_TRACE(row.keyword);
        EXPECT_TRUE(seen.insert(row.keyword).second) << "a second row for the keyword";
        auto found = expected.find(row.keyword);
        ASSERT_NE(found, expected.end()) << "a row whose privilege this test does not know";
        EXPECT_EQ(row.privileged, found->second == Needs::Privilege);
        EXPECT_NE(row.handler == nullptr, row.bytesHandler == nullptr) << "one handler a row";
    }
    EXPECT_EQ(seen.size(), expected.size()) << "a keyword of this test has no row";
}

} // namespace
