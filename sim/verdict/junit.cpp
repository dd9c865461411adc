/*
 * Builds the whole report as one string from finished results. junit_xml() first sums failures and
 * wall time, because the opening tags carry the totals, then writes one testcase per result in the
 * order given. Names, messages and logs pass through xml_escape() on their way in, and times
 * through seconds().
 */
#include "verdict/junit.h"

#include <cstdio>

namespace sim {

namespace {
std::string seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", s);
  return b;
}
}  // namespace

// Works in a single pass over the input, so the ampersand of an inserted entity is not escaped
// again: "a<b" becomes "a&lt;b".
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 are negative and would count as control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 allows tab, newline and carriage return among the
        // control characters; bytes from 0x80 pass (UTF-8 sequences).
        out.push_back(c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r' ? '?' : ch);
    }
  }
  return out;
}

std::string junit_xml(const std::string& suite, const std::vector<ScenarioResult>& results) {
  std::size_t failures = 0;
  double wall = 0;
  for (const auto& r : results) {
    failures += !r.passed();
    wall += r.wall_seconds;
  }
  // Shared by both opening tags, since there is one suite. Three results with one failure and wall
  // times 0.5, 1.25 and 2 give tests="3" failures="1" time="3.750000". Every result that did not
  // pass counts as a failure, hence the fixed zero for errors.
  const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" time=\"" + seconds(wall) + "\"";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=\"lpc2103-sim\"" + counts + ">\n";
  x += "  <testsuite name=\"" + xml_escape(suite) + "\"" + counts + ">\n";
  for (const auto& r : results) {
    x += "    <testcase name=\"" + xml_escape(r.name) + "\" classname=\"" + xml_escape(suite) + "\" file=\"" +
         xml_escape(r.file) + "\" time=\"" + seconds(r.wall_seconds) + "\">\n";
    x += "      <properties>\n        <property name=\"simulated_time\" value=\"" + seconds(to_seconds(r.simulated)) +
         "\"/>\n      </properties>\n";
    if (!r.passed()) {
      const char* type = r.status == ScenarioResult::Status::TimeLimit     ? "time limit"
                         : r.status == ScenarioResult::Status::Interrupted ? "interrupted"
                                                                           : "step failed";
      // The message is repeated as element text because XML parsers turn line breaks inside an
      // attribute into spaces.
      x += "      <failure message=\"" + xml_escape(r.message) + "\" type=\"" + type + "\">" + xml_escape(r.message) +
           "</failure>\n";
    }
    std::string out =
        "simulated time " + seconds(to_seconds(r.simulated)) + " s, wall time " + seconds(r.wall_seconds) + " s\n";
    for (const auto& l : r.log) out += l + "\n";
    // The log is escaped here as a whole, so its lines are joined raw above.
    x += "      <system-out>" + xml_escape(out) + "</system-out>\n";
    x += "    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

}  // namespace sim
