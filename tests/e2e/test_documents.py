"""The C++ of the README and of docs/: each block builds against the installed package with warnings as errors, and
the links that they make answer through a broker."""

import pathlib
import re
import subprocess

import pytest

from waiting import eventually

ROOT = pathlib.Path(__file__).parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

# A block without a main runs in the initialized handler of a link of the block's own name.
FRAGMENT = """#include <csignal>
#include <iostream>

#include "sdk/orn_link.h"

using namespace veltra::orn_sdk;

int main(int argc, char* argv[]) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  FileConfigLoader loader;
  LinkOptions options("@NAME@", loader);
  if (!options.parse(argc, argv, std::cout, std::cerr)) return 1;
  Link link(std::move(options), LinkType::responder);
  link.set_on_initialized_handler([&link](const auto&, const auto&) {
@BLOCK@
  });
  link.non_blocking_run();
  int signal = 0;
  sigwait(&stop, &signal);
  link.stop();
}
"""


def blocks():
    """(name, text) of each C++ block, named after its page and its order there."""
    found = []
    for page in PAGES:
        for number, block in enumerate(re.findall(r"```cpp\n(.*?)```", page.read_text(), re.S)):
            found.append((f"{page.stem.replace('-', '_').lower()}_{number}", block))
    return found


@pytest.fixture(scope="module")
def built(request, tmp_path_factory):
    programs = request.config.getoption("programs").resolve()
    build = programs.parent
    if "asan" in build.name or "tsan" in build.name:
        pytest.skip("the package is installed from a release build")
    scratch = tmp_path_factory.mktemp("documents")
    subprocess.run(["cmake", "--install", build, "--prefix", scratch / "prefix"], check=True, capture_output=True)
    lines = ["cmake_minimum_required(VERSION 3.25)", "project(documents LANGUAGES CXX)",
             "find_package(sylvan REQUIRED)", "add_compile_options(-Wall -Wextra -Werror)"]
    for name, block in blocks():
        source = block if "int main(" in block else FRAGMENT.replace("@NAME@", name).replace("@BLOCK@", block)
        (scratch / f"{name}.cpp").write_text(source)
        lines += [f"add_executable({name} {name}.cpp)", f"target_link_libraries({name} PRIVATE sylvan::sylvan)"]
    (scratch / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    configure = ["cmake", "-S", scratch, "-B", scratch / "build", "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={scratch / 'prefix'}"]
    subprocess.run(configure, check=True, capture_output=True)
    result = subprocess.run(["cmake", "--build", scratch / "build"], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-4000:]
    return scratch / "build"


def test_every_block_of_cpp_builds_with_warnings_as_errors(built):
    assert [name for name, _ in blocks() if not (built / name).exists()] == []


def test_the_thermometer_of_the_readme_answers(site, built):
    broker = site.broker().start()
    site.program(built / "readme_0", "--broker", broker.url).launch()
    peer = site.peer().connect(broker.port)
    assert peer.get("/downstream/thermometer/temperature") == 21.5


def test_the_responder_of_the_guide_answers_with_a_value_or_its_error(site, built):
    broker = site.broker().start()
    site.program(built / "writing_a_link_0", "--broker", broker.url).launch()
    peer = site.peer().connect(broker.port)
    path = "/downstream/writing_a_link_0/reset"
    eventually(lambda: "reset" in peer.children("/downstream/writing_a_link_0"), "the guide's nodes")
    assert peer.outcome(path, reason="test") == [["test"]]
    assert peer.outcome(path) == "reset needs a 'reason' text"
    assert peer.outcome(path, reason="again") == [["again"]]
