// The automatic-use settings read once for a report give for every device
// the rule that the keys read one by one give: the same precedence, the
// configuration's indifference to letter case in key names, values other
// than "1" off, an empty identity with the "all" rule only, and a server
// with no rule of its own.

#include "engine/AutoUseSnapshot.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace ts = testing_support;

struct DeviceCase {
    const char* hub;
    uint16_t idProduct;
    uint16_t idVendor;
    uint32_t address;
};

const DeviceCase kDevices[] = {
    {"S1", 22136, 4660, 5}, {"S1", 2, 4660, 8},   {"S1", 7, 7, 7},      {"s1|eth0", 1, 2, 3},
    {"S2", 22136, 4660, 5}, {"Lab.Hub", 1, 1, 1}, {"", 22136, 4660, 5},
};

using Settings = std::vector<std::pair<const char*, const char*>>;

const Settings kSettings[] = {
    {},
    {{"/AutoShare/S1.22136.4660.5", "1"}, {"/AutoShare/S1.8", "1"}, {"/AutoShare/S1", "0"}},
    {{"/AutoShare/s1.2.4660", "1"}, {"/AutoShare/S1.7", "true"}, {"/AutoShare/LAB.HUB.1", "1"}},
    {{"/AutoShare/All", "1"}, {"/AutoShare/S2", "1"}},
    {{"/AutoShare/S1|ETH0.3", "1"}, {"/AutoShare/S1.7.7", " 1"}, {"/AutoShare/S1", "1"}},
};

std::string named(const char* rule)
{
    return rule ? rule : "(none)";
}

} // namespace

TEST(AutoUseSnapshot, AgreesWithTheKeysReadOneByOne)
{
    for (const Settings& settings : kSettings) {
        ts::TestEngine engine;
        for (const auto& setting : settings)
            ASSERT_TRUE(engine.configWriteString(setting.first, setting.second));
        const AutoUseSnapshot snapshot(engine);
        for (const DeviceCase& d : kDevices) {
            const AutoUseSnapshot::Server server = snapshot.server(d.hub);
            const AutoUseKeys keys(d.hub, d.idProduct, d.idVendor, d.address);
            for (int first = AutoUseKeys::All; first < AutoUseKeys::RuleCount; ++first) {
                for (int last = first; last < AutoUseKeys::RuleCount; ++last) {
                    SCOPED_TRACE(std::string(d.hub) + " " + std::to_string(d.address) + " rules " +
                                 std::to_string(first) + ".." + std::to_string(last) + " of setting set " +
                                 std::to_string(&settings - kSettings));
                    const auto from = static_cast<AutoUseKeys::Rule>(first);
                    const auto to = static_cast<AutoUseKeys::Rule>(last);
                    EXPECT_EQ(named(snapshot.firstOn(server, from, to, d.idProduct, d.idVendor, d.address)),
                              named(keys.firstOn(engine, from, to)));
                }
            }
        }
    }
}
