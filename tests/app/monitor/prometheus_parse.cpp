#include "app/monitor/prometheus_parse.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pagora::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kScript = R"PY(
import json
import sys
from prometheus_client.parser import text_string_to_metric_families
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
for family in text_string_to_metric_families(text):
    for s in family.samples:
        labels = ",".join(k + "=" + json.dumps(v) for k, v in sorted(s.labels.items()))
        print(s.name + "{" + labels + "}\t" + repr(float(s.value)))
)PY";

}  // namespace

PrometheusParse ParseWithPrometheusClient(const std::string& text, const std::string& scratch_dir) {
  PrometheusParse result;
  const std::string probe = std::string(kPython) + " -c 'import prometheus_client' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) return result;
  result.available = true;
  const std::string script = scratch_dir + "/parse_metrics.py";
  const std::string input = scratch_dir + "/metrics.txt";
  const std::string output = scratch_dir + "/samples.txt";
  const std::string errors = scratch_dir + "/errors.txt";
  std::ofstream(script) << kScript;
  std::ofstream(input, std::ios::binary) << text;
  const std::string command =
      std::string(kPython) + " " + script + " " + input + " > " + output + " 2> " + errors;
  const int status = std::system(command.c_str());
  std::ifstream err(errors);
  result.error.assign(std::istreambuf_iterator<char>(err), {});
  if (status != 0) return result;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    result.samples[line.substr(0, tab)] = std::strtod(line.c_str() + tab + 1, nullptr);
  }
  result.ok = true;
  return result;
}

PrometheusParse CheckWithPromtool(const std::string& text, const std::string& scratch_dir) {
  PrometheusParse result;
  const std::string tool = "/usr/bin/promtool";
  if (std::system(("test -x " + tool).c_str()) != 0) return result;
  result.available = true;
  const std::string input = scratch_dir + "/promtool_metrics.txt";
  const std::string output = scratch_dir + "/promtool_report.txt";
  std::ofstream(input, std::ios::binary) << text;
  const int status =
      std::system((tool + " check metrics < " + input + " > " + output + " 2>&1").c_str());
  std::ifstream report(output);
  result.error.assign(std::istreambuf_iterator<char>(report), {});
  result.ok = status == 0 && result.error.empty();
  return result;
}

}  // namespace pagora::testing
