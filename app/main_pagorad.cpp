// Entry point of the service program.
#include <iostream>

#include "app/core/inserter_app.h"

namespace {
pagora::InserterApp g_application;
}  // namespace

int main(int argc, char* argv[]) {
  std::cout << std::unitbuf;  // console lines and log lines appear in the order written
  return pagora::ServiceApplication::Main(argc, argv);
}
