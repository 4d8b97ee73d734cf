// The dedicated `server` program: runs a world from a configuration file,
// checks a directory of mods, or writes a new mod from the template.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/log.h"
#include "core/process.h"
#include "server/main/cli.h"
#include "server/main/run.h"
#include "server/modtools/check.h"
#include "server/modtools/template.h"

namespace {

using namespace varnok;

int create_mod(const program::Cli& cli) {
  auto options = modtools::CreateModOptions::from_cli(*cli.create_mod, cli.name, cli.license, cli.copyright);
  std::filesystem::path into = cli.into.value_or(".");
  auto written = modtools::write_mod_template(options, into);
  if (!written.ok()) {
    std::cerr << "cannot create the mod `" << options.id << "`\n  " << written.error().message() << std::endl;
    return 1;
  }
  std::cout << "created `" << written->string() << "`" << std::endl;
  auto report = modtools::check_new_mod(*written);
  if (!report.ok()) {
    std::cerr << "checking the new mod\n  " << report.error().message() << std::endl;
    return 1;
  }
  if (!report->failures.empty()) {
    for (const auto& failure : report->failures) {
      std::cerr << "FAILED " << failure.subject << ": " << failure.message << "\n";
    }
    std::cerr.flush();
    return 1;
  }
  std::cout << "checked: it loads and registers ";
  for (size_t i = 0; i < report->blocks.size(); ++i) std::cout << (i ? ", " : "") << report->blocks[i];
  std::cout << "\nPut it in the server's mods directory and read its README.md." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  process::ignore_broken_pipes();
  program::Cli cli = program::Cli::parse(argc, argv);
  // The mod check reports on its own what the server would log; its log
  // lines would only interleave with the report, unless asked for.
  log::Filter filter = (cli.check_mods || cli.create_mod) && std::getenv("VARNOK_LOG") == nullptr ? *log::Filter::parse("off")
                                                                              : log::Filter::from_env();
  log::init(std::move(filter), {log::Output::Stdout, log::colour_wanted(STDOUT_FILENO)});
  if (cli.check_mods) return modtools::run_mod_check(*cli.check_mods, std::cout);
  if (cli.create_mod) return create_mod(cli);
  return program::run_server(*cli.config);
}
