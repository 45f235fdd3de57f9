#pragma once
// Conversions between field values and the attribute texts of the payload
// and client-state XML. Every reader here accepts any input: a value that
// does not fit the expected form gives the documented fallback instead of a
// failure, because the XML comes from another process.

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

class XmlValueCodec {
public:
    // UTF-8 form of a text; the empty text when the text holds something
    // UTF-8 cannot carry (a lone surrogate, a value above U+10FFFF).
    static std::string toUtf8(const wxString& text);
    // The same form appended to `out`; false, with `out` as it was, for a
    // text UTF-8 cannot carry. A printer of many fields keeps one buffer.
    static bool appendUtf8(const wxString& text, std::string& out);
    // The same, as an attribute value of a document that XML readers accept
    // whatever the text holds: a tab, line feed or carriage return becomes
    // the space that an XML reader would read it as, and the characters XML
    // cannot carry at all (the other controls below U+0020, U+FFFE, U+FFFF)
    // are left out.
    static bool appendXmlText(const wxString& text, std::string& out);
    // The text of a UTF-8 value; the empty text for a null pointer or for
    // bytes that are not valid UTF-8.
    static wxString fromUtf8(const char* utf8);
    // Narrows wide characters into `to` (room for `length`); false when one
    // of them is beyond ASCII, and then what was written there means nothing.
    static bool narrowAscii(const wchar_t* from, size_t length, char* to);
    // Whether the bytes up to the terminating NUL are well-formed UTF-8.
    static bool isValidUtf8(const char* utf8);

    // Signed decimal: leading white space, optional sign, digits up to the
    // first other character; no digits gives 0; numbers beyond the signed
    // 32-bit range saturate. Callers cut the result to their field's width.
    static int32_t parseInteger(const char* text);
    // The same form, read as an unsigned 32-bit device address: no digits or
    // a magnitude above 4294967295 gives 0; a minus sign gives the two's
    // complement.
    static uint32_t parseAddress(const char* text);
    // The low 32 bits of the full signed number, without saturation; for
    // values written as the unsigned form of a sign-widened small integer.
    static uint32_t parseLowBits(const char* text);
    // True exactly for "true".
    static bool parseFlag(const char* text);
    // Decimal number as the nearest single-precision value; no number gives
    // 0. Independent of the process locale, as is formatFloat.
    static float parseFloat(const char* text);

    static std::string formatUnsigned(uint32_t value);
    static std::string formatSigned(int32_t value);
    // The decimal digits of the forms above, appended.
    static void appendUnsigned(uint32_t value, std::string& out);
    static void appendSigned(int32_t value, std::string& out);
    static const char* formatFlag(bool value);
    // Fixed point, six digits after the point (the "%f" form).
    static std::string formatFloat(float value);

    // Standard Base64 with padding, no line breaks.
    static std::string base64Encode(const uint8_t* bytes, size_t size);
    static void appendBase64(const uint8_t* bytes, size_t size, std::string& out);
    // Strict Base64 into a field of `width` bytes, which is cleared first.
    // Decoding stops at the first fault (a character outside the alphabet,
    // a group cut short, misplaced padding, or more data than the field
    // holds); the whole groups decoded before it stay. Returns the number
    // of bytes stored.
    static size_t base64DecodeInto(const char* text, uint8_t* out, size_t width);

    // Seconds since 1970 as local "YYYY-MM-DDTHH:MM:SS"; -1 (no time) and
    // values the calendar cannot show give the empty text.
    static std::string formatLocalTime(int32_t seconds);
    // The form above, nothing before or after it, read as local time; -1
    // for anything else, for times before 1970 and beyond 2147483646.
    static int32_t parseLocalTime(const char* text);

private:
    // Sign and magnitude of a decimal number; false when there are no digits.
    // The magnitude saturates at UINT64_MAX.
    static bool scanDecimal(const char* text, bool* negative, uint64_t* magnitude);
};
