/*
 * Runs the file log sink against real files and compares what it writes byte for byte: the line
 * format, appending, clearing, refused paths, failing writes and the folding of floods. Records
 * reach the file through the sink's writer, so a test has to wait for it, or destroy the sink,
 * before it reads the file. Clearing and the message boxes travel as posted events and take effect
 * only while the test pumps the loop. Some tests also change process-wide state, such as the
 * active log target or the file size limit, and put it back.
 */
#include "contract/EventBindings.h"
#include "foundation/FileCustomLog.h"
#include "foundation/LogFolding.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using testing_support::pumpPosted;
using testing_support::pumpUntil;
using testing_support::TempDir;
using testing_support::testApp;

std::string readFile(const std::string& path)
{
    // Binary mode keeps each "\r\n" as it is in the file, which the tests on exact bytes rely on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
}

// The lines of the file, each without its "\r\n"; the last element holds
// whatever follows the last line end (empty for a well-formed file).
std::vector<std::string> splitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t from = 0;
    // "a\r\nb\r\n" gives "a", "b" and "", so a well-formed file yields one element more than it
    // has lines. A lone "\n" does not split.
    for (size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(bytes.substr(from, end - from));
    lines.push_back(bytes.substr(from));
    return lines;
}

// "HH:MM:SS " followed by the expected rest, byte for byte.
void expectLine(const std::string& line, const std::string& rest)
{
    // Eight characters of time and a blank come first. Stopping here on a shorter line keeps the
    // indexing below within it.
    ASSERT_GE(line.size(), 9u) << line;
    for (size_t i : {0, 1, 3, 4, 6, 7})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line[8], ' ');
    EXPECT_EQ(line.substr(9), rest);
}

// One record, on the file once the sink's writer has had it.
void record(FileCustomLog& log, wxLogLevel level, const wxString& text)
{
    log.LogRecord(level, text, wxLogRecordInfo(__FILE__, __LINE__, __func__, nullptr));
    // Without this wait, a test that reads the file right afterwards could miss the line.
    log.waitWritten();
}

// Collects the message boxes posted while it lives. The bindings are declared last and so
// destroyed first, before the vector their handler writes to.
class MessageBoxes {
public:
    void onBox(const MessageBoxEvent& box) { seen.push_back(box); }
    std::vector<MessageBoxEvent> seen;
    EventBindings bindings{this, {onEvent<EVT_ID_MESSAGE_BOX>(&MessageBoxes::onBox)}};
};

TEST(FileCustomLog, WritesOneLinePerRecordByteExact)
{
    TempDir dir;
    const std::string path = dir.file("client.log");
    {
        FileCustomLog log(path);
        ASSERT_TRUE(log.isOpen());
        struct Case {
            wxLogLevel level;
            const char* rest;
        };
        // The last character of each expected text doubles as the message: "ERROR :x" is what
        // logging "x" as an error gives. Level 100 stands for one the toolkit does not define
        // itself, and it is written as INFO.
        const Case cases[] = {
            {wxLOG_FatalError, "FATAL :f"}, {wxLOG_Error, "ERROR :x"},  {wxLOG_Warning, "WARN  :w"},
            {wxLOG_Message, "INFO  :m"},    {wxLOG_Status, "INFO  :s"}, {wxLOG_Info, "INFO  :i"},
            {wxLOG_Debug, "INFO  :d"},      {100, "INFO  :u"},
        };
        for (const auto& c : cases)
            record(log, c.level, wxString(c.rest).Last());
        record(log, wxLOG_Message, "two\nlines");
        record(log, wxLOG_Warning,
               wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                  "e \xE6\x97\xA5\xE6\x9C\xAC"));
        // The percent signs have to arrive unchanged, which shows that a finished message is not
        // used as a format again.
        record(log, wxLOG_Message, "100% %s %d");

        const auto lines = splitLines(readFile(path));
        // Eight cases, the start line, three more records and the empty element after the last
        // line end make 13. The record with a bare "\n" counts as one line.
        ASSERT_EQ(lines.size(), std::size(cases) + 5) << readFile(path);
        expectLine(lines[0], "INFO  :Log Started");
        for (size_t i = 0; i < std::size(cases); ++i)
            expectLine(lines[i + 1], cases[i].rest);
        EXPECT_EQ(lines[2].size(), 19u - 2); // time, space, "ERROR :", "x" (the CR LF split off)
        expectLine(lines[std::size(cases) + 1], "INFO  :two\nlines");
        expectLine(lines[std::size(cases) + 2],
                   "WARN  :Gr\xC3\xBC\xC3\x9F"
                   "e \xE6\x97\xA5\xE6\x9C\xAC");
        expectLine(lines[std::size(cases) + 3], "INFO  :100% %s %d");
        EXPECT_EQ(lines.back(), "");
    }
}

TEST(FileCustomLog, AppendsToAnExistingFileAndCreatesItOwnerWritable)
{
    TempDir dir;
    const std::string path = dir.file("client.log");
    {
        std::ofstream old(path, std::ios::binary);
        old << "earlier line\r\n";
    }
    {
        FileCustomLog log(path);
        record(log, wxLOG_Error, "again");
    }
    auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier line");
    expectLine(lines[1], "INFO  :Log Started");
    expectLine(lines[2], "ERROR :again");

    const std::string fresh = dir.file("fresh.log");
    // With the mask cleared, the permissions found below are exactly those the sink asked for. The
    // mask belongs to the whole process, so it is restored as soon as the file has been created.
    mode_t previous = ::umask(0);
    {
        FileCustomLog log(fresh);
    }
    ::umask(previous);
    struct stat st { };
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileCustomLog, ClearLeavesOnlyTheStartLine)
{
    TempDir dir;
    const std::string path = dir.file("client.log");
    FileCustomLog log(path);
    record(log, wxLOG_Message, "one");
    record(log, wxLOG_Message, "two");
    // The clear arrives as an event, so the file changes only during the pumping below: from four
    // elements (start line, two records, empty end) to two.
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return splitLines(readFile(path)).size() == 2; }));
    auto lines = splitLines(readFile(path));
    expectLine(lines[0], "INFO  :Log Started");
    EXPECT_EQ(lines[1], "");
    // Writing has to go on in the cleared file, right after the new start line.
    record(log, wxLOG_Message, "three");
    lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 3u);
    expectLine(lines[1], "INFO  :three");
}

TEST(FileCustomLog, UnopenablePathGivesOneMessageBoxPerAttempt)
{
    TempDir dir;
    MessageBoxes boxes;
    const std::string folder = dir.file("missing");
    const std::string path = folder + "/client.log";
    FileCustomLog log(path);
    EXPECT_FALSE(log.isOpen());
    record(log, wxLOG_Error, "dropped");
    EXPECT_FALSE(fileExists(path));
    ASSERT_TRUE(pumpUntil([&] { return boxes.seen.size() == 1; }));
    // Pumps whatever is still queued, so that a second box caused by the dropped record would show
    // up in the count.
    ASSERT_TRUE(pumpPosted());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, wxString::Format("The log file %s cannot be opened (2)", path));
    EXPECT_EQ(boxes.seen[0].style, 0x204);

    // A clear tries again: still failing, another box.
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpUntil([&] { return boxes.seen.size() == 2; }));

    // Once the folder exists, the next clear opens the file.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    // The failed sink recovers without being built anew: the clear opens the path again, and the
    // record dropped earlier does not reappear.
    ASSERT_TRUE(pumpUntil([&] { return log.isOpen(); }));
    record(log, wxLOG_Message, "now written");
    auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 3u);
    expectLine(lines[0], "INFO  :Log Started");
    expectLine(lines[1], "INFO  :now written");
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(boxes.seen.size(), 2u);
}

TEST(FileCustomLog, LinkOrForeignOrSpecialFileUnderTheNameIsRefused)
{
    TempDir dir;
    const std::string victim = dir.file("victim");
    {
        std::ofstream out(victim, std::ios::binary);
        out << "unrelated\n";
    }
    const std::string link = dir.file("link.log");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string foreign = dir.file("foreign.log");
    {
        std::ofstream out(foreign, std::ios::binary);
    }
    // The file has to belong to another user, and only root can give a file away.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0) << "the tests run as root";
    const std::string fifo = dir.file("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        int code;
    };
    // A FIFO without a reader is refused by the open itself (not waited on).
    const Case cases[] = {{link, ELOOP}, {foreign, EPERM}, {fifo, ENXIO}, {"/dev/null", EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new collector for each path ensures that the one box counted below belongs to this
        // path.
        MessageBoxes boxes;
        FileCustomLog log(c.path);
        EXPECT_FALSE(log.isOpen());
        record(log, wxLOG_Error, "dropped");
        ASSERT_TRUE(pumpUntil([&] { return boxes.seen.size() == 1; }));
        EXPECT_EQ(boxes.seen[0].text, wxString::Format("The log file %s cannot be opened (%d)", c.path, c.code));
    }
    // The refusal must come before any change: neither the target of the link nor the foreign file
    // may have gained a start line.
    EXPECT_EQ(readFile(victim), "unrelated\n");
    EXPECT_EQ(readFile(foreign), "");
}

TEST(FileCustomLog, PathWithPercentSignsIsNotAFormat)
{
    TempDir dir;
    MessageBoxes boxes;
    // Each % sequence in the name would be read as a conversion if the path ended up in a format,
    // and %n would even write to memory.
    const std::string path = dir.file("no-such-dir/%s%n%d.log");
    FileCustomLog log(path);
    ASSERT_TRUE(pumpUntil([&] { return boxes.seen.size() == 1; }));
    EXPECT_EQ(boxes.seen[0].text, wxString::Format("The log file %s cannot be opened (2)", path));
}

TEST(FileCustomLog, FailingWritesDoNotFeedBackIntoTheSink)
{
    // Once the file may grow no further every write fails, and the toolkit
    // logs each failure; the reports come back to the active target while
    // it is writing.
    TempDir dir;
    const std::string path = dir.file("client.log");
    auto* log = new FileCustomLog(path);
    ASSERT_TRUE(log->isOpen());
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // By default this signal ends the process when a write passes the size limit; ignored, the
    // write just fails with an error.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = previousLimit;
    // The limit is set to the present size, so that not one more byte fits. Only the soft limit is
    // lowered, which allows it to be raised again afterwards.
    full.rlim_cur = static_cast<rlim_t>(st.st_size);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    wxLog* previous = wxLog::SetActiveTarget(log);
    wxLogError("first");
    wxLogWarning("second");
    wxLog::FlushActive();
    // Both records have to be tried while the limit still holds; after it is lifted they would
    // simply be written.
    log->waitWritten();
    wxLog::SetActiveTarget(previous);
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);
    // Failed writes do not close the sink, which is why the next record can get through.
    EXPECT_TRUE(log->isOpen());
    EXPECT_EQ(splitLines(readFile(path)).size(), 2u) << "only the start line";
    // Once writes succeed again, the file tells that lines were lost.
    record(*log, wxLOG_Message, "after");
    const auto lines = splitLines(readFile(path));
    // The start line, the line about the lost writes, the new record and the empty end.
    ASSERT_EQ(lines.size(), 4u);
    // One write for both records, or one each.
    EXPECT_NE(lines[1].find("ERROR :"), std::string::npos);
    EXPECT_NE(lines[1].find(" writes of log lines failed; their lines are lost"), std::string::npos) << lines[1];
    expectLine(lines[2], "INFO  :after");
    delete log;
}

TEST(FileCustomLog, WorkerRecordsAreWrittenWhenTheMainThreadFlushes)
{
    TempDir dir;
    const std::string path = dir.file("client.log");
    auto* log = new FileCustomLog(path);
    wxLog* previous = wxLog::SetActiveTarget(log);
    std::thread worker([] { wxLogWarning("from worker %d", 7); });
    worker.join();
    // The toolkit keeps records of other threads until the main thread flushes, so this has to
    // happen while the sink is still the active target.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    // Nothing waits for the writer here, so the destructor itself has to see the line onto the
    // file before it is read.
    delete log;
    auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 3u);
    expectLine(lines[1], "WARN  :from worker 7");
}

// A place in the code that logs 200,000 records at once (a server's flood
// of refused requests) writes a bounded number of lines: the first of its
// window, then one that counts the rest.
TEST(FileCustomLog, AFloodFromOnePlaceIsFoldedIntoACount)
{
    TempDir dir;
    const std::string path = dir.file("client.log");
    {
        FileCustomLog log(path);
        wxLog* previous = wxLog::SetActiveTarget(&log);
        for (int i = 0; i < 200000; ++i)
            wxLogWarning("Use request %d refused", i);
        wxLogMessage("another place");
        wxLog::SetActiveTarget(previous);
    }
    const auto lines = splitLines(readFile(path));
    // The start line, the first records of the window, the count (when
    // the sink went, or when the window passed during the loop), the
    // other place, the end.
    ASSERT_LE(lines.size(), 1 + 2 * LogFolding::kWrittenPerWindow + 4) << lines.size();
    expectLine(lines[1], "WARN  :Use request 0 refused");
    size_t counted = 0;
    for (const std::string& line : lines) {
        const size_t at = line.find("more records from the same place in ");
        // The count starts at 16, after nine characters of time and seven of "WARN  :", and ends
        // before the blank in front of the text found: for a count of 25, at is 19 and the length
        // 2.
        if (at != std::string::npos)
            counted += std::stoul(line.substr(16, at - 17));
    }
    // Position 9 is right after the time, so lines that only quote a request behind a count are
    // left out.
    const size_t written = static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.find("WARN  :Use request") == 9; }));
    // Every record is either written or counted, and none is both.
    EXPECT_EQ(written + counted, 200000u);
    EXPECT_NE(readFile(path).find("the last: Use request 199999 refused"), std::string::npos);
}

TEST(FileCustomLog, DestroyedSinkLeavesTheFileAlone)
{
    TempDir dir;
    const std::string path = dir.file("client.log");
    {
        FileCustomLog log(path);
        record(log, wxLOG_Message, "kept");
    }
    const std::string before = readFile(path);
    // The sink is gone before the event is delivered. A binding left behind would call into a
    // destroyed object or empty the file.
    postEvent<EVT_ID_CLEAR_LOG>(testApp());
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(readFile(path), before);
}

} // namespace
