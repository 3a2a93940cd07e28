// The client's configuration writers run with each of their file-system calls failing, cut
// short or interrupted: each time the result is reported as failed or is whole, and every file
// of the configuration folder is the old or the new one byte for byte.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "peers/TestTunnelDaemon.h"
#include "support/FaultLoop.h"

namespace {

using ywpeer::TestTunnelDaemon;

const char kOld[] = "[incoming]\n"
                    "tunnel_ports=8400-8401\n"
                    "[outgoing]\n"
                    "me CS1 type=persistent ywfwd=gw1:8403\n"
                    "me other type=persistent ywfwd=gw3:8403 fallback=1\n";
const char kNew[] = "[incoming]\n"
                    "tunnel_ports=8401\n"
                    "[outgoing]\n"
                    "me cs1 type=persistent ywfwd=gw2:8403\n";

class FwFaultLoop : public fwclient::DaemonTest {
protected:
    void SetUp() override
    {
        fwclient::DaemonTest::SetUp();
        daemon.setHandler(YWFW_CMD_CLNT_RELOAD_CFG, TestTunnelDaemon::answer(cmdtest::blank(YWFW_CMD_CLNT_RELOAD_CFG)));
        ywfw_client::cs_cname = "CS1";
    }
    std::string path() const { return m_dir + "/FwConfig.txt"; }
};

TEST_F(FwFaultLoop, EachConfigurationWriterIsWholeOrFailedAtEachCall)
{
    const std::string cfg = path();
    struct Row {
        const char* name;
        std::function<void()> reset;
        // True on success; the renamings report only in the log, so theirs is whether the
        // file is the new one.
        std::function<bool()> op;
    };
    const auto renamed = [this](const std::function<void()>& rename) {
        return [this, rename] {
            rename();
            const std::string text = regtest::readFile(path());
            return text.find("you ") != std::string::npos || text.find("gw9") != std::string::npos;
        };
    };
    const std::vector<Row> rows = {
        {"configuration apply over a file with fallback entries", [=] { regtest::writeFile(cfg, kOld); },
         [] { return YwFwClient::applyNewFwConfig(kNew).text.empty(); }},
        {"configuration apply without an old file", [=] { std::remove(cfg.c_str()); },
         [] { return YwFwClient::applyNewFwConfig(kNew).text.empty(); }},
        {"fallback removal", [=] { writeCfg("FwConfig.txt", kOld, 5000); },
         [] { return YwFwClient::removeFallBackInfo(5000).text.empty(); }},
        {"client rename", [=] { regtest::writeFile(cfg, kOld); },
         renamed([] { YwFwClient::changeClientNameInFiles("me", "you"); })},
        {"host rename", [=] { regtest::writeFile(cfg, kOld); },
         renamed([] { YwFwClient::changeHostNameInFiles("gw1", "gw9"); })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const faultloop::Counts counts = faultloop::RunWriterRow(m_dir, row.reset, row.op);
        std::printf("fault loop [%s]: %s\n", row.name, counts.Text().c_str());
    }
}

// A configuration file read with each of its reads failing, interrupted or short: every route
// of the file, or no record and the failure in the log; never the routes of a part of it.
TEST_F(FwFaultLoop, AConfigurationFileIsReadWholeOrNotAtEachRead)
{
    // More than one read's worth, so that a read cut short leaves more to read.
    std::string text = "[outgoing]\n";
    for (int i = 0; i < 1500; ++i)
        text += "me host" + std::to_string(i) + " type=persistent ywfwd=gw" + std::to_string(i) + ":8403\n";
    const std::string cfg = path();
    regtest::writeFile(cfg, text);
    fwtest::LogCapture capture;
    const faultloop::Counts counts = faultloop::RunReaderRow([] {}, [&](std::string& read) {
        const size_t failures = capture.writer().count("Failed to read \"" + cfg + "\"");
        ywfw_config* c = ywfw_read_config_file(cfg.c_str());
        read.clear();
        if (c == nullptr) {
            if (capture.writer().count("Failed to read \"" + cfg + "\"") > failures)
                read = "Failed to read";
            return false;
        }
        for (const ywfw_route* r : fwconf::routes(c))
            read += std::string(r->remote_host != nullptr ? r->remote_host : "-") + "\n";
        ywfw_free_config(c);
        return true;
    });
    std::printf("fault loop [configuration file read]: %s\n", counts.Text().c_str());
}

} // namespace
