# The front door. The build itself is CMake's: see CMakePresets.json.

JOBS ?= $(shell nproc)

.PHONY: build test check format clean packages

build: build-release

test: test-release

check: packages
	scripts/format.sh --check
	$(MAKE) test-asan
	$(MAKE) test-tsan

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
