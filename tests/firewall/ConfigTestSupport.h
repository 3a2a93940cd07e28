#pragma once
// Helpers of the configuration tests: files in a folder of the test's own, the record's lists
// as plain values, and a log capture with the debug lines on.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FirewallTestSupport.h"
#include "ywfw.h"

namespace fwconf {

using Ranges = std::vector<std::pair<int, int>>;

inline Ranges ranges(const ywlist_head* list)
{
    Ranges out;
    for (const ywlist_head* e = list->next; e != list; e = e->next) {
        const ywfw_port_range* r = ywlist_entry(e, const ywfw_port_range, link);
        out.emplace_back(r->low, r->high);
    }
    return out;
}

// The entries of a ring, each found from its link by `entry`.
template <typename F> auto entries(const ywlist_head* list, F entry) -> std::vector<decltype(entry(nullptr))>
{
    std::vector<decltype(entry(nullptr))> out;
    for (const ywlist_head* e = list->next; e != list; e = e->next)
        out.push_back(entry(const_cast<ywlist_head*>(e)));
    return out;
}

inline std::vector<ywfw_route*> routes(const ywfw_config* c)
{
    return entries(&c->routes, [](ywlist_head* e) { return ywlist_entry(e, ywfw_route, link); });
}

// Every rule of a table, bucket by bucket, as "clnt user usergrp dst ranges".
inline std::vector<std::string> rules(const ywfw_acl_hash* table)
{
    std::vector<std::string> out;
    if (table == nullptr)
        return out;
    for (const ywlist_head& b : table->buckets)
        for (const ywlist_head* e = b.next; e != &b; e = e->next) {
            const ywfw_acl* a = ywlist_entry(e, const ywfw_acl, link);
            std::string s = std::string(a->clnt) + " " + std::to_string(a->user) + " " + std::to_string(a->usergrp) +
                            " " + (a->dst != nullptr ? a->dst : "-");
            for (auto& r : ranges(&a->ports))
                s += " " + std::to_string(r.first) + "-" + std::to_string(r.second);
            out.push_back(s);
        }
    return out;
}

// Texts of the captured lines, in order.
inline std::vector<std::string> texts(fwtest::LogCapture& capture)
{
    std::vector<std::string> out;
    for (auto& l : capture.writer().lines())
        out.push_back(l.text);
    return out;
}

// A folder of configuration files, and the tests' shared fixture with the debug lines on.
class ConfigTest : public fwtest::FolderTest {
protected:
    ConfigTest() : fwtest::FolderTest("fwconf") {}
    void SetUp() override
    {
        fwtest::FolderTest::SetUp();
        ywfw_log_mask = 1;
    }
    // The record of one file holding `text`.
    ywfw_config* read(const std::string& text) { return ywfw_read_config_file(putFile("one.txt", text).c_str()); }
};

// Frees the record at the end of the scope.
struct Owned {
    explicit Owned(ywfw_config* c) : config(c) {}
    ~Owned() { ywfw_free_config(config); }
    ywfw_config* operator->() const { return config; }
    ywfw_config* config;
};

} // namespace fwconf
