// Where texts for the person who started the program go.

#include "tests/support/ProgramProcess.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>

#include <fstream>

using testing_support::LogCapture;
using testing_support::TestEngine;

TEST(ResponseOutputter, RedirectFileStartsAfreshOnceThenKeepsEveryLine)
{
    TestEngine engine;
    engine.redirectFile = engine.folder().file("out.txt");
    {
        // The inner scope closes this stream, so the old text is on disk before the first output
        // call has to replace it.
        std::ofstream old(engine.redirectFile.utf8_string());
        old << "from an earlier run\r\n";
    }
    engine.responseOutputter("first line, an error");
    // The bytes c3 a9 are one accented letter in UTF-8, and the same two are expected in the file
    // whatever the locale.
    engine.responseOutputter(wxString::FromUTF8("second line, a hint \xc3\xa9"));
    EXPECT_EQ(testing_support::readFileText(engine.redirectFile.utf8_string()),
              "first line, an error\r\nsecond line, a hint \xc3\xa9\r\n");
}

TEST(ResponseOutputter, UnopenableRedirectFileAndTheServiceGoToTheLog)
{
    LogCapture capture;
    TestEngine engine;
    // Nothing creates missing-folder, so the file cannot be opened and the text must reach the log
    // instead.
    engine.redirectFile = engine.folder().file("missing-folder/out.txt");
    engine.responseOutputter("kept in the log");
    EXPECT_TRUE(capture.contains("kept in the log"));

    TestEngine service;
    service.isService = true;
    service.responseOutputter("service text");
    EXPECT_TRUE(capture.contains("service text"));
}
