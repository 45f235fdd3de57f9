/*
 * Drives a Python child process over its stdin and stdout, one line for the question and one for
 * the answer, and builds the dialog resource whose script the tests run. A question is a command
 * word followed by fields in hex, parted by spaces; the answer's hex is turned back into bytes.
 * The hex helpers and the peer class therefore share one convention, in which "-" stands for an
 * empty field. The layout functions use none of this: they only join a fixed head, a script and
 * the closing tags.
 */
#pragma once
// The server's end of the administration channel (tests/peers/adminpeer, a
// Blowfish of its own), and the test layout and script it enciphers: shared
// by the dialog's own tests and the whole program's.

#include "payloads/EncryptedRequest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace admin_test {

using Bytes = std::vector<uint8_t>;

// An empty string becomes "-", because fields are parted by spaces and an empty one would vanish
// and shift those after it. The two bytes of "a\n" give "610a".
inline std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte from 0x80 up cannot give a negative index where
    // char is signed.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string hexOf(const uint8_t* data, size_t size)
{
    return hexOf(std::string(reinterpret_cast<const char*>(data), size));
}

// Reverses hexOf(): "610a" gives two bytes and "-" gives none. A last digit without a partner is
// dropped, and a pair such as "zz" makes stoi throw.
inline std::string bytesOf(const std::string& hex)
{
    std::string out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The server's end: tests/peers/adminpeer.
class AdminPeer {
public:
    AdminPeer()
        : process({"/usr/bin/python3", testing_support::sourcePath("tests/peers/adminpeer/admin_peer.py")},
                  testing_support::ChildProcess::Pipes::StdinStdout)
    { }
    ~AdminPeer()
    {
        // The order matters: "quit" can only be written while the input is still open.
        process.writeLine("quit");
        process.closeInput();
        process.end();
    }

    // Every command goes through here. Answers are matched to questions by order alone, so each is
    // read before the next question is written. A failed write or a wait beyond 60 seconds marks
    // the test as failed but still returns to the caller; the message shows just the command word,
    // without the long hex fields.
    std::string ask(const std::string& line)
    {
        std::string answer;
        EXPECT_TRUE(process.writeLine(line));
        EXPECT_TRUE(process.readLine(answer, std::chrono::seconds(60))) << line.substr(0, line.find(' '));
        return answer;
    }
    // Password and text travel as hex, so spaces, line ends and zero bytes in them cannot break up
    // the line.
    Bytes encipher(const std::string& password, const std::string& plain)
    {
        const std::string cipher = bytesOf(ask("encipher " + hexOf(password) + " " + hexOf(plain)));
        return Bytes(cipher.begin(), cipher.end());
    }
    // The three strings of a request, or {"bad"}.
    std::vector<std::string> request(const std::string& password, const EncryptedRequest& request)
    {
        // The parameter hides the method of the same name, hence the explicit this.
        return this->request(password, request.data(), request.size());
    }
    std::vector<std::string> request(const std::string& password, const uint8_t* data, size_t size)
    {
        std::vector<std::string> parts = words(ask("request " + hexOf(password) + " " + hexOf(data, size)));
        // "bad" must be kept from the decoder, which would read "ba" as the byte 0xBA and drop the
        // "d" without an error.
        for (std::string& part : parts)
            part = part == "bad" ? part : bytesOf(part);
        return parts;
    }
    // Empty strings keep their place: "x", "" and "y" are sent as "78 - 79".
    Bytes reply(const std::string& password, const std::string& a, const std::string& b, const std::string& c)
    {
        const std::string cipher =
            bytesOf(ask("reply " + hexOf(password) + " " + hexOf(a) + " " + hexOf(b) + " " + hexOf(c)));
        return Bytes(cipher.begin(), cipher.end());
    }
    // Sends the record as one field, where reply() sends three, so the caller chooses all of its
    // bytes.
    Bytes raw(const std::string& password, const std::string& record)
    {
        const std::string cipher = bytesOf(ask("raw " + hexOf(password) + " " + hexOf(record)));
        return Bytes(cipher.begin(), cipher.end());
    }
    std::string newPassword(const std::string& oldPassword, const EncryptedRequest& request)
    {
        return bytesOf(ask("password " + hexOf(oldPassword) + " " + hexOf(request.data(), request.size())));
    }

private:
    testing_support::ChildProcess process;
};

// Leaves the resource element open for layoutWithScript() to close. The text starts right after
// the opening parenthesis, since an XML declaration must come first in the document.
const char* const kLayoutHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="mainDialog">
    <title>admin</title>
    <style>wxDEFAULT_DIALOG_STYLE</style>
    <object class="wxBoxSizer">
      <orient>wxVERTICAL</orient>
      <object class="sizeritem">
        <flag>wxALL|wxEXPAND</flag><border>8</border>
        <object class="wxStaticText" name="caption"><label>Hub settings</label></object>
      </object>
      <object class="sizeritem">
        <flag>wxALL|wxEXPAND</flag><border>8</border>
        <object class="wxTextCtrl" name="statusText"><size>320,-1</size></object>
      </object>
      <object class="sizeritem">
        <flag>wxALL|wxEXPAND</flag><border>8</border>
        <object class="wxPanel" name="page">
          <object class="wxBoxSizer">
            <orient>wxHORIZONTAL</orient>
            <object class="sizeritem">
              <flag>wxALL</flag><border>4</border>
              <object class="wxChoice" name="modeChoice"><content><item>fast</item><item>safe</item></content></object>
            </object>
            <object class="sizeritem">
              <flag>wxALL</flag><border>4</border>
              <object class="wxCheckBox" name="featureCheck"><label>Share printers</label></object>
            </object>
            <object class="sizeritem">
              <flag>wxALL</flag><border>4</border>
              <object class="wxComboBox" name="unboundCombo"><value>not bound</value></object>
            </object>
          </object>
        </object>
      </object>
      <object class="sizeritem">
        <flag>wxALL</flag><border>8</border>
        <object class="wxButton" name="queryButton"><label>Ask the server</label></object>
      </object>
    </object>
  </object>
)";

// The script's callbacks send what they were given; the replies' functions
// write into the status line (and one sends back what the line then holds).
const char* const kScript = R"(
SetValue(TextCtrl("statusText"), wxString("Script ran at the top level"))
def buttonClicked(name) {
  RemoteExec("status?", "showStatus", name)
}
def checkClicked(name, checked) {
  if (checked) {
    RemoteExec(name + " on")
  } else {
    RemoteExec(name + " off")
  }
}
def choiceSelected(name, text) {
  RemoteExec("mode", name, text)
}
def showStatus(text) {
  SetValue(TextCtrl("statusText"), wxString(text))
}
def showAndReport(text) {
  showStatus(text)
  RemoteExec("status now " + StdString(GetValue(TextCtrl("statusText"))))
}
def showPair(first, second) {
  SetValue(TextCtrl("statusText"), wxString(first + "|" + second))
}
def rekey(password) {
  SetAdminPassword(password)
  RemoteExec("password is " + GetAdminPassword())
}
def failWith(text) {
  throw(text)
}
)";

// CDATA lets the script use <, & and quotes unescaped, but the script must not contain "]]>",
// which would end the section early.
inline std::string layoutWithScript(const std::string& script)
{
    return std::string(kLayoutHead) + "  <object class=\"script\" name=\"script\"><![CDATA[" + script +
        "]]></object>\n</resource>\n";
}

inline std::string layout()
{
    return layoutWithScript(kScript);
}

} // namespace admin_test
