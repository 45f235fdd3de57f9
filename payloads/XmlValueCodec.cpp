/*
 * Converts numbers, flags, texts, byte blocks and local times to attribute text and back, keeping
 * no state between calls. Text, integer and Base64 output is built by append functions that extend
 * the caller's string; the forms returning a string run them on an empty one. The integer readers
 * share scanDecimal, which yields sign and magnitude, and differ in how they bring that pair into
 * 32 bits. The text, Base64 and time readers check the form of their input themselves before they
 * store or return a value.
 */
#include "payloads/XmlValueCodec.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

// A fixed set of six characters, so that the answer does not change with the process locale as
// that of isspace can.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The caller must have passed the code through isScalarValue; nothing is checked here. Each byte
// after the first carries six bits under the mark 0x80: U+20AC becomes E2 82 AC.
void appendCodePoint(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Characters a step of the ASCII narrowing.
constexpr size_t kNarrowBlock = 16;

} // namespace

// The two buffers must not overlap, as __restrict promises the compiler.
bool XmlValueCodec::narrowAscii(const wchar_t* __restrict from, size_t length, char* __restrict to)
{
    // Blocks of a fixed length and no early exit, so that the compiler
    // narrows many characters a step.
    uint32_t seen = 0;
    size_t i = 0;
    // Whole blocks first, then the tail: of 20 characters, 16 are narrowed here and 4 in the loop
    // below.
    for (; i + kNarrowBlock <= length; i += kNarrowBlock)
        for (size_t k = 0; k < kNarrowBlock; ++k) {
            seen |= static_cast<uint32_t>(from[i + k]);
            to[i + k] = static_cast<char>(from[i + k]);
        }
    for (; i < length; ++i) {
        seen |= static_cast<uint32_t>(from[i]);
        to[i] = static_cast<char>(from[i]);
    }
    // The OR of all characters keeps every bit that any of them had, so it is below 0x80 exactly
    // when each character is. An empty text counts as ASCII.
    return seen < 0x80;
}

namespace {

bool isScalarValue(uint32_t code)
{
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Length of the well-formed UTF-8 sequence at p, or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8SequenceLength(const unsigned char* p)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t code;
    // The lead byte's high bits give the length and its low bits the start of the code. A
    // continuation byte (0x80 to 0xBF) in this place matches no pattern and is refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) // also stops at the terminating NUL
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Indexed by length; the smallest code that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a surrogate.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || !isScalarValue(code))
        return 0;
    return length;
}

// The padding sign '=' gives -1 like any other foreign character, so decodeGroup has to test for
// it before calling this.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Bytes carried by one four-character group (1 to 3), or 0 when the group
// is malformed. Only a group that ends the text may carry padding.
size_t decodeGroup(const char* group, bool isLast, uint8_t out[3])
{
    const int a = base64Value(group[0]);
    const int b = base64Value(group[1]);
    if (a < 0 || b < 0)
        return 0;
    // Two negative marks are kept apart: -2 for padding, -1 for a character outside the alphabet.
    // Padding in the third place demands padding in the fourth, so "TQ=A" is refused.
    const int c = group[2] == '=' ? -2 : base64Value(group[2]);
    const int d = group[3] == '=' ? -2 : base64Value(group[3]);
    if (c == -1 || d == -1 || (c == -2 && d != -2))
        return 0;
    const size_t count = c == -2 ? 1 : (d == -2 ? 2 : 3);
    if (count < 3 && !isLast)
        return 0;
    // Four values of six bits make 24 bits, with padding counted as zero. "TWE=" has the values
    // 19, 22 and 4, giving 0x4D6100: the bytes 4D 61 are counted, and the 00 after them is written
    // to out but not counted.
    const uint32_t bits = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
        (static_cast<uint32_t>(c < 0 ? 0 : c) << 6) | static_cast<uint32_t>(d < 0 ? 0 : d);
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
    return count;
}

template <class Integer>
void appendDecimal(Integer value, std::string& out)
{
    // digits10 is 9 for both 32-bit types, so there is room for 11 characters: exactly
    // "-2147483648". to_chars adds no terminating NUL, hence the append up to its end pointer.
    char digits[std::numeric_limits<Integer>::digits10 + 2];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table; parseLocalTime tests that before it calls
// this.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The digits of text[from, from + count) as a number; false when one of them
// is not a digit.
bool fixedDigits(const char* text, size_t from, size_t count, int* value)
{
    int result = 0;
    // The range must lie within the text. The callers ask for at most four digits, so the sum
    // cannot overflow.
    for (size_t i = from; i < from + count; ++i) {
        if (!isDigit(text[i]))
            return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

} // namespace

std::string XmlValueCodec::toUtf8(const wxString& text)
{
    std::string out;
    appendUtf8(text, out);
    return out;
}

bool XmlValueCodec::appendUtf8(const wxString& text, std::string& out)
{
    const size_t before = out.size();
    // wxString keeps wide characters, one code point each here.
    const wchar_t* wide = text.wc_str();
    const size_t length = text.length();
    // Most texts are ASCII: their UTF-8 is their characters narrowed, in
    // one pass without a check of room per character.
    out.resize(before + length);
    if (narrowAscii(wide, length, out.data() + before))
        return true;
    // Some character was beyond ASCII, so the narrowed bytes are dropped and the text is encoded
    // again from its start.
    out.resize(before);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t code = static_cast<uint32_t>(wide[i]);
        if (!isScalarValue(code)) {
            // Characters before the bad one may already be appended; they are taken back so that
            // the caller's string is as it was.
            out.resize(before);
            return false;
        }
        appendCodePoint(out, code);
    }
    return true;
}

bool XmlValueCodec::appendXmlText(const wxString& text, std::string& out)
{
    const size_t before = out.size();
    if (!appendUtf8(text, out))
        return false;
    // Checked in the UTF-8 bytes: U+FFFE and U+FFFF are EF BF BE and EF BF
    // BF, and no byte of another character is below 0x20.
    size_t kept = before;
    // Filters the appended part in place. The write position never passes the read position, so no
    // byte is overwritten before it is read, and what the caller had before stays untouched.
    for (size_t i = before; i < out.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(out[i]);
        // The mask 0xFE makes BE and BF compare alike, which covers both characters. The step of 2
        // and the loop's own step together pass over all three bytes.
        if (byte == 0xEF && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(out[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        if (byte == '\t' || byte == '\n' || byte == '\r')
            out[kept++] = ' ';
        else if (byte >= 0x20)
            out[kept++] = static_cast<char>(byte);
    }
    out.resize(kept);
    return true;
}

bool XmlValueCodec::isValidUtf8(const char* utf8)
{
    if (utf8 == nullptr)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p != 0) {
        const size_t length = utf8SequenceLength(p);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

wxString XmlValueCodec::fromUtf8(const char* utf8)
{
    if (!isValidUtf8(utf8))
        return wxString();
    return wxString::FromUTF8(utf8);
}

bool XmlValueCodec::scanDecimal(const char* text, bool* negative, uint64_t* magnitude)
{
    *negative = false;
    *magnitude = 0;
    if (text == nullptr)
        return false;
    while (isBlank(*text))
        ++text;
    if (*text == '+' || *text == '-') {
        *negative = *text == '-';
        ++text;
    }
    if (!isDigit(*text))
        return false;
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    for (; isDigit(*text); ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tests before multiplying, as the product itself could wrap. At 1844674407370955161 a
        // further digit 5 still fits and gives exactly the limit, while a 6 saturates.
        if (*magnitude > (limit - digit) / 10)
            *magnitude = limit; // saturated; further digits change nothing
        else
            *magnitude = *magnitude * 10 + digit;
    }
    return true;
}

int32_t XmlValueCodec::parseInteger(const char* text)
{
    bool negative;
    uint64_t magnitude;
    if (!scanDecimal(text, &negative, &magnitude))
        return 0;
    // 2147483648 has no positive int32_t form to negate, so that magnitude and larger ones return
    // the minimum directly.
    if (negative)
        return magnitude >= 2147483648u ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(magnitude);
    return magnitude > 2147483647u ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

uint32_t XmlValueCodec::parseAddress(const char* text)
{
    bool negative;
    uint64_t magnitude;
    // The range is tested on the magnitude, before the sign is applied: "-1" gives 4294967295 and
    // "-4294967295" gives 1.
    if (!scanDecimal(text, &negative, &magnitude) || magnitude > 0xFFFFFFFFu)
        return 0;
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

uint32_t XmlValueCodec::parseLowBits(const char* text)
{
    bool negative;
    uint64_t magnitude;
    if (!scanDecimal(text, &negative, &magnitude))
        return 0;
    // The cast keeps the value modulo 2^32. A -128 widened to 64 bits and written unsigned is
    // "18446744073709551488"; its low half is 0xFFFFFF80, which is -128 again as a signed number.
    const auto low = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - low) : low;
}

bool XmlValueCodec::parseFlag(const char* text)
{
    return text != nullptr && std::strcmp(text, "true") == 0;
}

float XmlValueCodec::parseFloat(const char* text)
{
    if (text == nullptr)
        return 0.0f;
    while (isBlank(*text))
        ++text;
    // from_chars accepts a minus sign but no plus, so a plus is skipped here. Before a minus it is
    // left in place, which makes "+-5" fail and give 0 rather than -5.
    if (*text == '+' && text[1] != '-')
        ++text;
    float value = 0.0f;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    // A number out of float range, such as "1e99", is an error too and gives 0. Text after a valid
    // number is ignored: "1.5x" gives 1.5.
    return result.ec == std::errc() ? value : 0.0f;
}

std::string XmlValueCodec::formatUnsigned(uint32_t value)
{
    std::string out;
    appendUnsigned(value, out);
    return out;
}

std::string XmlValueCodec::formatSigned(int32_t value)
{
    std::string out;
    appendSigned(value, out);
    return out;
}

void XmlValueCodec::appendUnsigned(uint32_t value, std::string& out)
{
    appendDecimal(value, out);
}

void XmlValueCodec::appendSigned(int32_t value, std::string& out)
{
    appendDecimal(value, out);
}

const char* XmlValueCodec::formatFlag(bool value)
{
    return value ? "true" : "false";
}

std::string XmlValueCodec::formatFloat(float value)
{
    char buffer[64];
    // The largest float has 39 digits before the point; with sign, point and six decimals that is
    // 47 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return "0.000000"; // cannot happen for a float in 64 characters
    return std::string(buffer, result.ptr);
}

std::string XmlValueCodec::base64Encode(const uint8_t* bytes, size_t size)
{
    std::string out;
    appendBase64(bytes, size, out);
    return out;
}

void XmlValueCodec::appendBase64(const uint8_t* bytes, size_t size, std::string& out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t at = out.size();
    // Rounds up to whole groups before multiplying: 0 bytes need 0 characters, 1 to 3 need 4, and
    // 4 need 8.
    out.resize(at + (size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3, at += 4) {
        const size_t left = size - i;
        uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1)
            bits |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2)
            bits |= bytes[i + 2];
        // A single byte 4D gives the bits 0x4D0000, so the first two indexes are 19 and 16 and the
        // group is "TQ==".
        out[at] = alphabet[(bits >> 18) & 0x3F];
        out[at + 1] = alphabet[(bits >> 12) & 0x3F];
        out[at + 2] = left > 1 ? alphabet[(bits >> 6) & 0x3F] : '=';
        out[at + 3] = left > 2 ? alphabet[bits & 0x3F] : '=';
    }
}

size_t XmlValueCodec::base64DecodeInto(const char* text, uint8_t* out, size_t width)
{
    std::memset(out, 0, width);
    if (text == nullptr)
        return 0;
    const size_t length = std::strlen(text);
    size_t stored = 0;
    // One to three characters left after the last whole group are not decoded, and then no group
    // counts as the last, so padding before them is refused.
    for (size_t pos = 0; pos + 4 <= length; pos += 4) {
        uint8_t group[3];
        const size_t count = decodeGroup(text + pos, pos + 4 == length, group);
        // A group is stored whole or not at all: six encoded bytes for a field of four store
        // three, and the fourth stays zero.
        if (count == 0 || stored + count > width)
            break;
        std::memcpy(out + stored, group, count);
        stored += count;
    }
    return stored;
}

std::string XmlValueCodec::formatLocalTime(int32_t seconds)
{
    // Other negative values are still formatted, but parseLocalTime reads such texts back as -1.
    if (seconds == -1)
        return std::string();
    const time_t when = seconds;
    struct tm local;
    if (localtime_r(&when, &local) == nullptr)
        return std::string();
    char buffer[64];
    const int written = std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (written != 19)
        return std::string();
    return std::string(buffer, 19);
}

int32_t XmlValueCodec::parseLocalTime(const char* text)
{
    // The exact length comes first, because all the fixed positions read below rely on it.
    if (text == nullptr || std::strlen(text) != 19)
        return -1;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return -1;
    int year, month, day, hour, minute, second;
    if (!fixedDigits(text, 0, 4, &year) || !fixedDigits(text, 5, 2, &month) || !fixedDigits(text, 8, 2, &day) ||
        !fixedDigits(text, 11, 2, &hour) || !fixedDigits(text, 14, 2, &minute) || !fixedDigits(text, 17, 2, &second))
        return -1;
    // mktime would not refuse such values but carry them over, turning 31 April into 1 May, so
    // they are rejected here.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return -1;
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime find out whether daylight saving time applies on that date; 0 would declare that
    // it does not and shift summer times by its offset.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    // The lower bound also catches the -1 that mktime returns on failure.
    if (when < 0 || when > 2147483646)
        return -1;
    return static_cast<int32_t>(when);
}
