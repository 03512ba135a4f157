# The front door. The build itself is CMake's: see CMakePresets.json.

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600

.PHONY: build run test check bench fuzz lint format clean packages

build: build-release

run: packages
	cmake --preset release
	cmake --build --preset release --parallel $(JOBS) --target corvel_host example_responder example_requester
	@scripts/run.sh

test: test-release

check: packages
	scripts/format.sh --check
	$(MAKE) test-asan
	$(MAKE) test-tsan

bench: build
	build/release/bin/system_bench build/release/bin/corvel

# Debian's default Clang 14 cannot compile the C++20 library of GCC 12, so these two use Clang 16.
fuzz:
	@scripts/install-packages.sh clang-16 libclang-rt-16-dev llvm-16
	$(MAKE) build-fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

lint:
	@scripts/install-packages.sh clang-tidy-16
	cmake --preset release
	run-clang-tidy-16 -quiet -j $(JOBS) -p build/release -extra-arg=-Wno-unknown-warning-option '$(CURDIR)/(src|apps|examples)/'

format: packages
	scripts/format.sh

clean:
	rm -rf build

packages:
	@scripts/install-packages.sh

build-%: packages
	cmake --preset $*
	cmake --build --preset $* --parallel $(JOBS)

test-%: build-%
	ctest --preset $* --parallel $(JOBS)
