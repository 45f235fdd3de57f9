// Every row of the pipe's command table, checked for its privilege: a row
// that writes configuration, connects to a new server, changes a device's
// state or ends the instance is refused to a peer that may not change the
// service; the reads are not. A new row fails here until it is classified.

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
        // A device's state.
        {Use, P},
        {StopUsing, P},
        {StopUsingAll, P},
        {StopUsingAllLocal, P},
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
        // Reads, texts and the window: open to every peer that may connect.
        // (CUSTOM EVENT refuses its hook entries in its handler.)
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
