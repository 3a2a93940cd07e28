#pragma once
// A debug log of the test's own. While the object lives, the process-wide debug-log instance
// writes into a file in a temporary folder, and a log-writer adapter carries the newer layer's
// lines into the same file, so a test reads the lines of both layers, in order, from there.
// Lines carry the level mark and are parsed back: an error (-1) shows as level 0 in the file.
// The process needs a registry of the test's own (YWREG).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"
#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugConfigureZeUtils.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "support/TestFiles.h"

namespace testlog {

struct DebugLogLine {
    int level;            // as the file shows it: an error reads as 0
    std::string function; // the name the writer prints, "" when the line has none
    std::string text;     // the message after the prefix
};

class DebugLogCapture {
public:
    // setFocus: an unset focus becomes Instance001 (without a focus no log can be opened).
    explicit DebugLogCapture(int level = 10, bool setFocus = true) : m_previous(GetLogWriter())
    {
        char pattern[] = "/tmp/ywdebuglog.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        m_dir = pattern;
        m_path = m_dir + "/testlog.log";
        const char* focus = YWPI_Focus::getFocus();
        if (setFocus && (focus == nullptr || *focus == '\0'))
            YWPI_Focus::setFocus("Instance001\\");
        YWPlatformInfo info(0, 0);
        // The first initialisation of a process needs a client name.
        const char* machine = info.getPhysicalMachine();
        if (machine == nullptr || *machine == '\0')
            info.setString("", "sPhysicalNodeName", "testclient");
        info.setNumber("EventManager", "ShowLogLevelInLogs", 1);
        // Counts only when this is the process's first log: no refresh undoes SetDebugLevel.
        info.setNumber("EventManager", "testlog_DEBUG_REFRESH_TIME", 86400);
        EvDebug::CleanupDefaultFileHandle();
        EvDebug handle(nullptr);
        m_ready = handle.initialize("testlog", 0, m_dir.c_str(), true);
        boost::shared_ptr<CLogWriterInterface> adapter =
            boost::make_shared<CEvDebugWrapper>(boost::make_shared<EvDebug>(nullptr));
        adapter->SetDebugMask(0xFFFF);
        SetLogWriter(adapter);
        SetDebugLevel(level);
        clear();
    }
    ~DebugLogCapture()
    {
        SetLogWriter(m_previous);
        EvDebug::CleanupDefaultFileHandle();
        testfiles::RemoveTree(m_dir);
    }
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    bool ready() const { return m_ready; }
    const std::string& path() const { return m_path; }

    // The process-wide instance's level for the capture's life.
    void SetDebugLevel(int level)
    {
        EvDebug handle(nullptr);
        handle.setDebugLevel(level);
    }

    // Lines written since the capture began or since clear().
    std::vector<DebugLogLine> lines() const
    {
        std::vector<DebugLogLine> out;
        std::string all = testfiles::Exists(m_path) ? testfiles::ReadFile(m_path) : std::string();
        if (m_offset > all.size())
            return out;
        size_t at = m_offset;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? all.size() : end + 1;
            size_t mark = line.find("#LgLvl");
            if (mark == std::string::npos) {
                // A message with a line break goes on without a prefix; header lines have none.
                if (!out.empty())
                    out.back().text += "\n" + line;
                continue;
            }
            DebugLogLine parsed;
            parsed.level = atoi(line.c_str() + mark + 6);
            size_t rest = line.find('#', mark + 6);
            rest = rest == std::string::npos ? line.size() : rest + 1;
            size_t dash = line.find(" - ", rest);
            if (dash == std::string::npos) {
                parsed.text = line.substr(rest);
            } else {
                std::string function = line.substr(rest, dash - rest);
                parsed.function = function.substr(0, function.find('('));
                parsed.text = line.substr(dash + 3);
                if (parsed.text.compare(0, 4, "[ ] ") == 0)
                    parsed.text.erase(0, 4);
            }
            out.push_back(parsed);
        }
        return out;
    }
    // How many of those lines hold the part.
    size_t count(const std::string& part) const
    {
        size_t n = 0;
        for (const DebugLogLine& line : lines())
            if (line.text.find(part) != std::string::npos)
                ++n;
        return n;
    }
    // The lines whose text holds the part.
    std::vector<DebugLogLine> find(const std::string& part) const
    {
        std::vector<DebugLogLine> found;
        for (const DebugLogLine& line : lines())
            if (line.text.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // Whether a line's text is exactly the text.
    bool has(const std::string& text) const
    {
        for (const DebugLogLine& line : lines())
            if (line.text == text)
                return true;
        return false;
    }
    // Later reads see only what is written from now on.
    void clear()
    {
        struct stat st;
        m_offset = stat(m_path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

private:
    boost::shared_ptr<CLogWriterInterface> m_previous;
    std::string m_dir;
    std::string m_path;
    bool m_ready = false;
    size_t m_offset = 0;
};

} // namespace testlog
