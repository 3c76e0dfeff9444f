# SPDX-License-Identifier: GPL-3.0-or-later
# Front door of the build: every target installs what is missing, then drives CMake.
MAKEFLAGS += --no-print-directory
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings are errors in our own builds; WERROR=OFF for a compiler the code was not tried on.
WERROR ?= ON
# The same suite built with AddressSanitizer (leak checks on) and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The same suite built with ThreadSanitizer, for the builder's reader threads and the window's
# document filler. Qt itself is not instrumented: tools/tsan.supp says what of its own is ignored.
TSAN_BUILD ?= build-tsan
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tools/tsan.supp
# The same suite built and run with clang, as other packagers and developers build it.
CLANG_BUILD ?= build-clang
# The libFuzzer targets: clang, no window; `make fuzz` runs each for FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS = FileNameFuzzer Cp1251Fuzzer TranscriptBuilderFuzzer SmsBackupFuzzer ChatTextFuzzer \
  TypedStreamFuzzer ChatJsonFuzzer SmsZipFuzzer
# The optimised configuration a user gets from a plain `cmake -DCMAKE_BUILD_TYPE=Release`.
RELEASE_BUILD ?= build-release
# The Debian package is built on its own, by dpkg-buildpackage on a copy of the tree.
PACKAGE_BUILD ?= build-package

.PHONY: all deps configure build run test test-sanitize test-tsan test-release test-clang fuzz-build fuzz \
  bench install uninstall install-check package package-test package-clean-room screenshot clean

all: build

# The Debian packages a target needs (tools/ensure-deps.sh, a profile each): `make run` only what
# building and running the two programs takes, the test and build targets all that any test
# uses, the package targets their tools on top. A prerequisite runs with its target's profile;
# `package` with the profile of the check that asked for it.
run: DEPS_PROFILE = run
package: DEPS_PROFILE = $(or $(PACKAGE_CHECK),package)
package-test: PACKAGE_CHECK = package-test
package-clean-room: PACKAGE_CHECK = package-clean-room
deps:
	@sh tools/ensure-deps.sh $(or $(DEPS_PROFILE),test)

# The tests and benchmarks are configured in, except by `make run` in a fresh build folder, whose
# profile lacks what they need; a later build target turns them on again.
TESTS_CONFIG = -DPAIRLOOM_BUILD_TESTS=ON -DPAIRLOOM_BUILD_BENCH=ON
run: TESTS_CONFIG = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DPAIRLOOM_BUILD_TESTS=OFF -DPAIRLOOM_BUILD_BENCH=OFF)
configure: deps
	@cmake -S . -B $(BUILD) -DPAIRLOOM_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(TESTS_CONFIG) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The window when there is a display; otherwise the console merger on the sample archives.
# Only the two programs and the samples are built, not the tests and benchmarks.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target pairloom-merge pairloom_examples \
	  $$(grep -q '^PAIRLOOM_BUILD_GUI:BOOL=ON' $(BUILD)/CMakeCache.txt && echo pairloom)
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ] && [ -x $(BUILD)/bin/pairloom ]; then \
	  $(BUILD)/bin/pairloom; \
	else \
	  echo "No display found: running the console merger on the sample archives instead"; \
	  echo "(in UTF-8 for the terminal; files get Windows-1251 unless --encoding=utf-8)."; \
	  $(BUILD)/bin/pairloom-merge --encoding=utf-8 $(BUILD)/bin/Master $(BUILD)/bin/Slave; \
	fi

# The short fuzz runs replay the saved corpus from a fixed seed, so they belong to the suite.
test: build fuzz-build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DPAIRLOOM_SANITIZE=address,undefined \
	  -DPAIRLOOM_BUILD_BENCH=OFF -DPAIRLOOM_WERROR=$(WERROR) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) QT_QPA_PLATFORM=offscreen \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DPAIRLOOM_SANITIZE=thread \
	  -DPAIRLOOM_BUILD_BENCH=OFF -DPAIRLOOM_WERROR=$(WERROR) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && $(TSAN_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-release: deps
	@cmake -S . -B $(RELEASE_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release \
	  -DPAIRLOOM_WERROR=$(WERROR) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@cd $(RELEASE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-clang: deps
	@cmake -S . -B $(CLANG_BUILD) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ \
	  -DPAIRLOOM_WERROR=$(WERROR) >/dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@cd $(CLANG_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DPAIRLOOM_BUILD_FUZZ=ON \
	  -DPAIRLOOM_SANITIZE=address,undefined -DPAIRLOOM_BUILD_GUI=OFF -DPAIRLOOM_BUILD_TESTS=OFF \
	  -DPAIRLOOM_BUILD_BENCH=OFF -DPAIRLOOM_WERROR=$(WERROR) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# New inputs stay in the build folder; a crash is written straight into the saved corpus, so
# that the suite fails on it until the fault is fixed, and keeps it as a regression case.
fuzz: fuzz-build
	@for f in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$f && \
	  $(FUZZ_BUILD)/bin/$$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=fuzz/corpus/$$f/ $(FUZZ_BUILD)/corpus/$$f fuzz/corpus/$$f || exit 1; \
	done

# Benchmarks on generated archives under $(BUILD)/bench-data; slow, and never part of test.
bench: build
	@sh bench/run.sh $(BUILD)

# The usual prefix layout; PREFIX and DESTDIR as for any other program. PREFIX is configured
# into the build too, as the window looks for the installed sample archives there; it is set on
# every configure, so that one `make install PREFIX=/usr` does not stick for the next install.
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# What the last install of $(BUILD) put, removed again (same DESTDIR).
uninstall:
	@DESTDIR=$(DESTDIR) sh tools/uninstall.sh $(BUILD)

# Install with and without PREFIX and uninstall again, in a scratch DESTDIR.
install-check: build
	@sh tools/install-check.sh $(BUILD)

# The Debian package $(PACKAGE_BUILD)/pairloom_VERSION_ARCH.deb, with its -dbgsym package and
# the source package beside it.
package: deps
	@sh packaging/build-package.sh $(PACKAGE_BUILD) $(JOBS)

# Checks the packages with lintian and a second build for the same bytes; then installs the
# package on this machine, runs its tests of debian/tests and removes it again (as root;
# skipped otherwise).
package-test: package
	@sh packaging/package-test.sh $(PACKAGE_BUILD) $(JOBS)

# The source package built again in a fresh Debian 12 chroot with only its Build-Depends, for
# the same bytes, and debian/tests run there by autopkgtest (as root, with the Debian archive).
package-clean-room: package
	@sh packaging/clean-room.sh $(PACKAGE_BUILD) $(JOBS)

# Pictures of the window (design size after the example, and busy with the gauge) for a human eye.
screenshot: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ./bin/ScreenshotTest -silent && ls -1 $$(pwd)/screenshots/*.png

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) $(PACKAGE_BUILD)
