// A JUnit XML report of scenario results, as GitLab, Jenkins and the
// common CI actions read it: one <testsuite> (the image), one <testcase>
// per scenario with its wall time, a <failure> whose message is the failed
// step's, the simulated time as a property and the step log as its output.
#pragma once
#include <string>
#include <vector>

#include "verdict/scenario_runner.h"

namespace sim {

// `suite`: the suite's name (the image's file name).
std::string junit_xml(const std::string& suite, const std::vector<ScenarioResult>& results);

// Text made safe for an XML attribute or element: & < > " ' escaped,
// characters XML does not allow replaced by '?'.
std::string xml_escape(std::string_view text);

}  // namespace sim
