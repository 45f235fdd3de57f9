#pragma once
// The server's answer to a use request for one device.

#include <wx/object.h>

#include <cstdint>

class BindAckEvent : public wxObject {
public:
    // The results that end a use request as failed: the server's error (or
    // this computer's, see localRefusal), and the server's refusal.
    static constexpr int32_t ResultFailed = 1;
    static constexpr int32_t ResultRefused = 4;

    // Why this computer could not take a device the server bound (the
    // result is then ResultFailed): no local address left in the driver
    // link's table, or the driver link could not hand it to the driver.
    enum class LocalRefusal : uint8_t { None, NoLocalAddress, DriverRefused };

    uint32_t address = 0; // the device's address on its server
    uint16_t connectionId = 0;
    int32_t resultCode = 0; // 0 bound; otherwise the server's failure code
    // Set with a failure code when the server did bind the device but this
    // client could not take it (an answer the driver link cannot use): the
    // application then asks the server to release it again.
    bool boundOnServer = false;
    LocalRefusal localRefusal = LocalRefusal::None;
};
