// The configuration text of the open calls and the option text of the extended open.
#include <map>

#include "ObTestSupport.h"
#include "openbackup/YWOB_Session.h"

namespace {

typedef std::map<std::string, std::string> Pairs;

// One row of the table: the text to parse, the pairs the session must hold afterwards and the
// exact text on standard error. The two results can differ in length: "a:1,a:2" prints two lines,
// but the map keeps one pair with the later value.
struct ConfigurationCase {
    const char* text;
    Pairs expected;
    const char* printed;
};

} // namespace

TEST(OpenBackupConfiguration, TextTable)
{
    // A key runs to the first unescaped, unquoted colon, so a comma before it belongs to the key,
    // as in "a,b:c". A value runs to the next comma, and further colons are part of it. Quotes
    // group text only when they open the value: 'x'y gives xy, while x'y' keeps its quotes. A pair
    // with an empty key is dropped without a line or an error.
    const ConfigurationCase cases[] = {
        {"a:1,b:2", {{"a", "1"}, {"b", "2"}}, "Adding [a]='1'\nAdding [b]='2'\n"},
        {"'x:y':'1,2'", {{"x:y", "1,2"}}, "Adding [x:y]='1,2'\n"},
        {"a\\:b:c", {{"a:b", "c"}}, "Adding [a:b]='c'\n"},
        {"a,b:c", {{"a,b", "c"}}, "Adding [a,b]='c'\n"},
        {"k", {{"k", ""}}, "Adding [k]=''\n"},
        {":v", {}, ""},
        {"a:1,:2", {{"a", "1"}}, "Adding [a]='1'\n"},
        // After a pair, a comma is a key character again.
        {"a:1,,b:2", {{"a", "1"}, {",b", "2"}}, "Adding [a]='1'\nAdding [,b]='2'\n"},
        {"a:1:2", {{"a", "1:2"}}, "Adding [a]='1:2'\n"},
        {"a:'x'y", {{"a", "xy"}}, "Adding [a]='xy'\n"},
        {"a:x'y'", {{"a", "x'y'"}}, "Adding [a]='x'y''\n"},
        {"a:1,a:2", {{"a", "2"}}, "Adding [a]='1'\nAdding [a]='2'\n"},
        {"a:'q\\'x'", {{"a", "q'x"}}, "Adding [a]='q'x'\n"},
        {"a:b\\", {{"a", "b"}}, "Adding [a]='b'\n"}, // a last backslash takes nothing
        {"", {}, ""},
        {"direct-pipeline:yes,dmr-direct:no", {{"direct-pipeline", "yes"}, {"dmr-direct", "no"}},
         "Adding [direct-pipeline]='yes'\nAdding [dmr-direct]='no'\n"},
    };
    for (const ConfigurationCase& c : cases) {
        SCOPED_TRACE(c.text);
        YWOB_Session session;
        // Both captures must be fetched before the next row starts, because the test library
        // allows one capture per stream at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(session.parseConfigurationString(c.text).IsError());
        EXPECT_EQ(std::string(c.printed), testing::internal::GetCapturedStderr());
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "standard output may be a restore's data";
        EXPECT_EQ(c.expected, session.getConfiguration());
    }

    YWOB_Session session;
    // Null text succeeds and adds nothing. An absent key reads as an empty string, so the value
    // alone cannot tell it from a key given without one, such as "k".
    EXPECT_FALSE(session.setConfiguration(nullptr).IsError());
    EXPECT_TRUE(session.getConfiguration().empty());
    EXPECT_EQ("", session.getConfigurationValue("absent"));
    EXPECT_EQ("", session.getProxyHost());
}

TEST(OpenBackupConfiguration, CredentialValuesAreNotPrinted)
{
    YWOB_Session session;
    testing::internal::CaptureStderr();
    session.parseConfigurationString("user:bob,KelvrondToken:s3cr3t,proxyPassword:hunter2");
    const std::string printed = testing::internal::GetCapturedStderr();
    // The checks search for the secret and for the start of the line instead of comparing whole
    // lines, which leaves the form of the masked value open.
    EXPECT_EQ(std::string::npos, printed.find("s3cr3t"));
    EXPECT_EQ(std::string::npos, printed.find("hunter2"));
    EXPECT_NE(std::string::npos, printed.find("Adding [KelvrondToken]="));
    EXPECT_NE(std::string::npos, printed.find("Adding [user]='bob'"));
    // The values themselves are kept.
    EXPECT_EQ("s3cr3t", session.getConfigurationValue("KelvrondToken"));
    EXPECT_EQ("hunter2", session.getConfigurationValue("proxyPassword"));

    // Named in any case, as the job options are.
    for (const char* name : {"EncryptionKey", "Pin", "KEK", "Token", "ClientSecret"}) {
        YWOB_Session other;
        testing::internal::CaptureStderr();
        // The key name also appears in the printed line, so only the prefix "v4lue-0f-" shows
        // whether the value leaked.
        other.parseConfigurationString(std::string(name) + ":v4lue-0f-" + name);
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string::npos, shown.find("v4lue-0f-")) << shown;
        EXPECT_NE(std::string::npos, shown.find(std::string("Adding [") + name + "]=")) << shown;
    }
}

TEST(OpenBackupConfiguration, OptionTextTable)
{
    // A list, unlike the map above, keeps the order of the options and would keep repeated names.
    typedef std::list<std::pair<std::string, std::string> > List;
    struct Case {
        const char* text;
        List pairs;
        bool prepipelineOff;
    };
    // Options split at commas and then at the first equals sign, so "C=x=y" has the value "x=y".
    // Empty text still gives one empty pair, and a trailing comma adds another. PrepipelineDedup=0
    // is taken out of the list and sets the flag only when another option follows it; in the last
    // place it stays an ordinary pair.
    const Case cases[] = {
        {"A=1,B,C=x=y", {{"A", "1"}, {"B", ""}, {"C", "x=y"}}, false},
        {"PrepipelineDedup=0,X=1", {{"X", "1"}}, true},
        {"X=1,PrepipelineDedup=0", {{"X", "1"}, {"PrepipelineDedup", "0"}}, false},
        {"PrepipelineDedup=1,X=1", {{"PrepipelineDedup", "1"}, {"X", "1"}}, false},
        {"PrepipelineDedup=,X=1", {{"PrepipelineDedup", ""}, {"X", "1"}}, false},
        {"", {{"", ""}}, false},
        {"A=1,", {{"A", "1"}, {"", ""}}, false},
        {"CopyPrecedence=3,KelvrondToken=tok,Z", {{"CopyPrecedence", "3"}, {"KelvrondToken", "tok"}, {"Z", ""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        YWOB_Session::Options options;
        YWOB_Session::parseOptions(c.text, options);
        EXPECT_EQ(c.pairs, options.pairs);
        EXPECT_EQ(c.prepipelineOff, options.prepipelineOff);
    }

    YWOB_Session::Options options;
    // The trailing Z keeps both named options out of the last place, where they would not be
    // interpreted.
    YWOB_Session::parseOptions("CopyPrecedence=3,KelvrondToken=tok,Z", options);
    EXPECT_TRUE(options.copyPrecedenceSet);
    EXPECT_EQ(3, options.copyPrecedence);
    EXPECT_EQ("tok", options.token);

    // In the last place they only travel.
    YWOB_Session::Options last;
    YWOB_Session::parseOptions("A=1,CopyPrecedence=4", last);
    EXPECT_FALSE(last.copyPrecedenceSet);
    YWOB_Session::Options notNumber;
    YWOB_Session::parseOptions("CopyPrecedence=x,A", notNumber);
    // The flag records that the option was given, not that its value was a number: "x" reads as 0.
    EXPECT_TRUE(notNumber.copyPrecedenceSet);
    EXPECT_EQ(0, notNumber.copyPrecedence);
}
