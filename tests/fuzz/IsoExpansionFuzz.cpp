// Arbitrary compact isochronous completions through the expansion. The first
// input byte chooses the form: even, the rest is the payload as it came;
// odd, the packed-byte count is set to the sum of the actual lengths first,
// so that the moves are reached often. Whatever expands is checked against
// the input: every packet's valid bytes at the start of its slot, zeros
// after them, and the lengths the layout gives.

#include "core/wire/IsoCompactExpansion.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override { (void)text.length(); }
};

std::unique_ptr<wxInitializer> toolkit;

constexpr size_t Fixed = IsoCompactExpansion::FixedPart;
constexpr size_t Descriptor = IsoCompactExpansion::DescriptorSize;

// With the packed count set to the actual lengths' sum, as far as the
// descriptors that the payload would then hold go.
void fixPackedCount(std::vector<uint8_t>& payload)
{
    if (payload.size() < Fixed)
        return;
    // Try each descriptor count from the largest down; keep the first that
    // is self-consistent.
    for (size_t n = (payload.size() - Fixed) / Descriptor + 1; n-- > 0;) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += msg::readLe32(&payload[Fixed + Descriptor * i + 4]);
        if (Fixed + Descriptor * n + sum == payload.size()) {
            msg::writeLe32(&payload[0], static_cast<uint32_t>(sum));
            return;
        }
    }
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void verify(const std::vector<uint8_t>& payload, const uint8_t* expanded)
{
    check(msg::type(expanded) == MSG_ISO_ACK);
    const uint32_t packed = msg::readLe32(&payload[0]);
    const size_t n = (payload.size() - Fixed - packed) / Descriptor;
    const uint8_t* out = msg::payload(expanded);
    check(std::memcmp(out, payload.data(), Fixed + Descriptor * n) == 0);
    const uint8_t* slot = out + Fixed + Descriptor * n;
    const uint8_t* source = payload.data() + Fixed + Descriptor * n;
    uint64_t slots = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t length = msg::readLe32(&payload[Fixed + Descriptor * i]);
        const uint32_t actual = msg::readLe32(&payload[Fixed + Descriptor * i + 4]);
        check(std::memcmp(slot, source, actual) == 0);
        for (uint32_t k = actual; k < length; ++k)
            check(slot[k] == 0);
        slot += length;
        source += actual;
        slots += length;
    }
    check(msg::payloadLength(expanded) == Fixed + Descriptor * n + slots);
    check(msg::totalLength(expanded) <= msg::MaxMessageSize);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    toolkit = std::make_unique<wxInitializer>();
    if (!toolkit->IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new DiscardLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > msg::MaxMessageSize - msg::HeaderSize)
        return 0;
    std::vector<uint8_t> payload(data + 1, data + size);
    if (data[0] & 1)
        fixPackedCount(payload);
    msg::Ptr message(msg::allocate(MSG_ISO_ACK_COMPACT, static_cast<uint32_t>(payload.size()), 0x2A));
    if (!message)
        return 0;
    if (!payload.empty())
        std::memcpy(msg::payload(message.get()), payload.data(), payload.size());
    msg::Ptr expanded = IsoCompactExpansion::expand(std::move(message), 7);
    if (expanded)
        verify(payload, expanded.get());
    return 0;
}
