#pragma once
// The one exception a script engine raises towards its host: a parse error
// (with the line and column where the text went wrong), an evaluation error,
// a host function's exception that the script did not catch, or a value the
// script threw and never caught.

#include <cstdint>
#include <exception>
#include <string>

namespace script {

class ScriptError : public std::exception {
public:
    enum class Kind { Parse, Eval, Host, Thrown };

    ScriptError(Kind kind, std::string reason);
    static ScriptError parse(std::string reason, int line, int column);
    // An error the script may not catch: the guard rails end the evaluation.
    static ScriptError fatal(std::string reason);
    // The work budget's end, whichever part of the engine spent its last step.
    static ScriptError stepLimit();

    const char* what() const noexcept override { return what_.c_str(); }
    const std::string& reason() const { return reason_; }
    Kind kind() const { return kind_; }
    bool isFatal() const { return fatal_; }
    int line() const { return line_; }
    int column() const { return column_; }
    bool hasPosition() const { return line_ > 0; }
    void setPosition(int line, int column);
    // Dispatch failures name the types of the arguments after the reason.
    void setParameters(const std::string& typeList);
    // Where it was made, about where it was thrown: a script's catch pays
    // for the stack it unwound.
    uintptr_t stack() const { return stack_; }

private:
    void compose();

    Kind kind_;
    std::string reason_;
    std::string parameters_;
    std::string what_;
    int line_ = 0;
    int column_ = 0;
    bool fatal_ = false;
    uintptr_t stack_;
};

} // namespace script
