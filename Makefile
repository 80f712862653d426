# Thin wrapper over CMake for the two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-plain test-asan bench fuzz screenshots package check-package format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	BUILD_DIR=$(BUILD_DIR) scripts/run

# The whole suite: the ordinary build, then the sanitizer build.
test: test-plain test-asan

test-plain: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# The test suite built with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
# The browser engine frees some objects with a mismatched size (not ours), and the leaks
# suppressed in tests/sanitizer/lsan.supp belong to platform libraries.
test-asan: deps
	cmake -S . -B build-asan -DLYROBIN_SANITIZE=ON -DLYROBIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j$(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp \
	  ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS) --timeout 900

# libFuzzer targets for FUZZ_SECONDS each (default 60).
fuzz: deps
	scripts/fuzz $(or $(FUZZ_SECONDS),60)

bench: build
	scripts/bench $(BUILD_DIR)

screenshots: build
	BUILD_DIR=$(BUILD_DIR) scripts/screenshots

# The .deb of an optimised build in build-release/, then its checks.
package: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DLYROBIN_BUILD_TESTS=OFF -DLYROBIN_BUILD_BENCH=OFF
	cmake --build build-release -j$(JOBS)
	cd build-release && cpack -G DEB

check-package: package
	desktop-file-validate packaging/net.lyrobin.Lyrobin.desktop
	appstreamcli validate --no-net packaging/net.lyrobin.Lyrobin.metainfo.xml
	lintian --fail-on error build-release/lyrobin_*.deb

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
