// Reads a metrics text with the Prometheus client library for Python, the parser the
// station's tools use, and gives its samples back.
#pragma once

#include <map>
#include <string>

namespace pagora::testing {

// False when python3 with prometheus_client is missing (available is then false) or
// when the parser refused the text (error holds what it said).
struct PrometheusParse {
  bool available = false;
  bool ok = false;
  std::string error;
  // "name{label="value",...}" -> value: labels sorted, each value as a JSON string of
  // what the parser read.
  std::map<std::string, double> samples;
};

PrometheusParse ParseWithPrometheusClient(const std::string& text, const std::string& scratch_dir);

// Prometheus's own check of an exposition (promtool check metrics: the format, and its
// lint rules for names, types and help texts). available is false without promtool; ok
// when it found nothing; error holds what it said.
PrometheusParse CheckWithPromtool(const std::string& text, const std::string& scratch_dir);

}  // namespace pagora::testing
