#include "script/ScriptError.h"

namespace script {

ScriptError::ScriptError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason))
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

void ScriptError::setPosition(int line, int column)
{
    line_ = line;
    column_ = column;
    compose();
}

void ScriptError::setParameters(const std::string& typeList)
{
    parameters_ = typeList;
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
