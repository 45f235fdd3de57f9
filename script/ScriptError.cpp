#include "script/ScriptError.h"

#include "script/StackPointer.h"

namespace script {

namespace {

// A message carries what the script gave it (a name, a thrown string) and may
// be megabytes long: the log gets its start and a mark.
constexpr size_t kMaxReasonBytes = 1024;
constexpr const char* kCutMark = "[...]";

std::string cut(std::string text)
{
    if (text.size() <= kMaxReasonBytes)
        return text;
    size_t end = kMaxReasonBytes;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + kCutMark;
}

} // namespace

ScriptError::ScriptError(Kind kind, std::string reason)
    : kind_(kind), reason_(cut(std::move(reason))), stack_(stackPointer())
{
    compose();
}

ScriptError ScriptError::parse(std::string reason, int line, int column)
{
    ScriptError e(Kind::Parse, std::move(reason));
    e.setPosition(line, column);
    return e;
}

ScriptError ScriptError::fatal(std::string reason)
{
    ScriptError e(Kind::Eval, std::move(reason));
    e.fatal_ = true;
    return e;
}

ScriptError ScriptError::stepLimit()
{
    return fatal("Step limit exceeded: the script ran too long");
}

void ScriptError::setPosition(int line, int column)
{
    line_ = line;
    column_ = column;
    compose();
}

void ScriptError::setParameters(const std::string& typeList)
{
    parameters_ = cut(typeList);
    compose();
}

void ScriptError::compose()
{
    if (kind_ == Kind::Host || kind_ == Kind::Thrown) {
        what_ = reason_;
        return;
    }
    what_ = "Error: \"" + reason_ + "\" ";
    if (!parameters_.empty())
        what_ += "With parameters: (" + parameters_ + ") ";
    if (kind_ == Kind::Parse)
        what_ += "during evaluation  at (" + std::to_string(line_) + ", " + std::to_string(column_) + ")";
}

} // namespace script
