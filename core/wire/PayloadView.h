#pragma once
// Bounded reads of a received message's payload: every field is read within
// payloadLength, and a field that the payload does not cover reads as zero or
// as the empty text, so no reader can run past the end of the block.

#include <wx/string.h>

#include <array>
#include <cstddef>
#include <cstdint>

class PayloadView {
public:
    // A whole message: header plus payloadLength bytes.
    explicit PayloadView(const uint8_t* message);

    uint32_t length() const { return size; }
    bool covers(size_t offset, size_t width) const { return offset <= size && width <= size - offset; }

    uint8_t u8(size_t offset) const;
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;
    int32_t s32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }

    template <size_t N>
    std::array<uint8_t, N> bytes(size_t offset) const
    {
        std::array<uint8_t, N> out{};
        copy(offset, out.data(), N);
        return out;
    }

    // A NUL-terminated text in a field of the given width; without a NUL it
    // ends at the end of the field or of the payload, whichever comes first.
    // Pass OpenEnded as the width for a text that runs to the payload's end.
    wxString utf8(size_t offset, size_t width) const;
    // The same, decoded with the system's multibyte code page.
    wxString local(size_t offset, size_t width) const;

    static constexpr size_t OpenEnded = SIZE_MAX;

private:
    void copy(size_t offset, uint8_t* out, size_t width) const;
    // Bytes of the text at offset up to its NUL, within width and payload.
    size_t textLength(size_t offset, size_t width) const;

    const uint8_t* data;
    uint32_t size;
};
