#pragma once
// The system's IPv4 ARP table, for servers given by MAC address. Stands in
// for the IP Helper's neighbour table: the Linux implementation reads
// /proc/net/arp. Row types follow the Windows numbering, so the caller's
// "dynamic or static" test reads the same: complete entries are dynamic (3),
// permanent ones static (4), incomplete ones invalid (2).
//
// Tests point the reader at a fixture file (setPathOverride, or ZR_ARP_TABLE
// for programs in other processes) or make it fail (injectFailure).

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ArpRow {
    enum Type : uint32_t { Other = 1, Invalid = 2, Dynamic = 3, Static = 4 };
    in_addr ipv4{}; // network byte order
    uint8_t physical[8] = {};
    uint32_t physicalLength = 0; // bytes of physical in use
    uint32_t type = Invalid;
    std::string device;
};

class ArpTable {
public:
    static constexpr int ErrorFileNotFound = 2; // ERROR_FILE_NOT_FOUND
    static constexpr int ErrorNoData = 232;     // ERROR_NO_DATA

    // Reads the rows in table order. 0 on success; else a Windows error code
    // and no rows.
    static int read(std::vector<ArpRow>& rows);
    // Parses the text of a table in the /proc/net/arp format; malformed lines
    // are skipped.
    static std::vector<ArpRow> parse(const std::string& text);

    // The file read: the override, else $ZR_ARP_TABLE, else /proc/net/arp.
    static std::string path();
    static void setPathOverride(const std::string& path);
    static void clearPathOverride();
    // Every read fails with the code until cleared (0 clears).
    static void injectFailure(int code);
};

} // namespace platform
