/*
 * Turns the kernel's neighbour listing, or a text file in the same layout, into rows of address,
 * hardware bytes, state and device. A read first honours an injected error, then picks the file,
 * loads it whole within a size limit and hands the text to the parser, which can also be called
 * alone. The override and the injected error are process-wide and guarded by one mutex.
 */
#include "platform/ArpTable.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

// Flags column of /proc/net/arp (linux/if_arp.h).
constexpr unsigned long FlagComplete = 0x02;  // ATF_COM
constexpr unsigned long FlagPermanent = 0x04; // ATF_PERM

constexpr size_t MaxTableBytes = 4 * 1024 * 1024;

std::mutex settingsMutex;
std::string pathOverride;
int injectedFailure = 0;

// "aa:bb:cc:dd:ee:ff" into bytes; false for anything else.
bool parsePhysical(const std::string& text, ArpRow& row)
{
    row.physicalLength = 0;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ':')) {
        // One to eight parts of one or two characters pass; the length test refuses a ninth before
        // it could be written past physical.
        if (part.empty() || part.size() > 2 || row.physicalLength >= sizeof row.physical)
            return false;
        char* end = nullptr;
        unsigned long value = std::strtoul(part.c_str(), &end, 16);
        if (!end || *end != '\0')
            return false;
        row.physical[row.physicalLength++] = static_cast<uint8_t>(value);
    }
    return row.physicalLength > 0;
}

uint32_t typeFromFlags(unsigned long flags)
{
    // Permanent is tested first because an entry can carry both bits: 0x6 becomes Static, 0x2
    // Dynamic and 0x0 Invalid.
    if (flags & FlagPermanent)
        return ArpRow::Static;
    if (flags & FlagComplete)
        return ArpRow::Dynamic;
    return ArpRow::Invalid;
}

bool parseLine(const std::string& line, ArpRow& row)
{
    std::istringstream in(line);
    std::string ip, hwType, flags, hw, mask, device;
    if (!(in >> ip >> hwType >> flags >> hw >> mask >> device))
        return false;
    if (::inet_pton(AF_INET, ip.c_str(), &row.ipv4) != 1)
        return false;
    char* end = nullptr;
    // Base 0 accepts the 0x prefix of the column, so "0x2" reads as 2.
    unsigned long flagValue = std::strtoul(flags.c_str(), &end, 0);
    if (!end || *end != '\0')
        return false;
    if (!parsePhysical(hw, row))
        return false;
    // An incomplete entry shows as all zero: it has no physical address.
    bool allZero = true;
    for (uint32_t i = 0; i < row.physicalLength; ++i)
        allZero = allZero && row.physical[i] == 0;
    if (allZero)
        row.physicalLength = 0;
    row.type = typeFromFlags(flagValue);
    row.device = device;
    return true;
}

} // namespace

std::vector<ArpRow> ArpTable::parse(const std::string& text)
{
    std::vector<ArpRow> rows;
    std::istringstream in(text);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // The first line is dropped whatever it holds, so a text without column titles loses its
        // first row.
        if (header) {
            header = false;
            continue;
        }
        ArpRow row;
        if (parseLine(line, row))
            rows.push_back(row);
    }
    return rows;
}

int ArpTable::read(std::vector<ArpRow>& rows)
{
    rows.clear();
    {
        // The lock ends with this block because path() takes the same mutex, which is not
        // recursive; holding it longer would deadlock.
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (injectedFailure)
            return injectedFailure;
    }
    std::ifstream file(path(), std::ios::binary);
    if (!file)
        return ErrorFileNotFound;
    std::string text;
    char chunk[4096];
    // A short last chunk makes read report failure, so gcount decides: 5000 bytes arrive as 4096,
    // then 904, then 0 ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > MaxTableBytes)
            return ErrorNoData;
    }
    rows = parse(text);
    return 0;
}

std::string ArpTable::path()
{
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (!pathOverride.empty())
            return pathOverride;
    }
    const char* env = std::getenv("ZR_ARP_TABLE");
    if (env && *env)
        return env;
    return "/proc/net/arp";
}

void ArpTable::setPathOverride(const std::string& path)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    pathOverride = path;
}

void ArpTable::clearPathOverride()
{
    setPathOverride(std::string());
}

void ArpTable::injectFailure(int code)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    injectedFailure = code;
}

} // namespace platform
