# Front door of the build: every target installs what is missing, then drives CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench install package package-test clean

all: build

deps:
	@sh tools/ensure-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The window when there is a display; otherwise the console merger on the sample archives.
run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ] && [ -x $(BUILD)/bin/pairloom ]; then \
	  $(BUILD)/bin/pairloom; \
	else \
	  echo "No display found: running the console merger on the sample archives instead."; \
	  $(BUILD)/bin/pairloom-merge $(BUILD)/bin/Master $(BUILD)/bin/Slave; \
	fi

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Benchmarks on generated archives under $(BUILD)/bench-data; slow, and never part of test.
bench: build
	@sh bench/run.sh $(BUILD)

# The usual prefix layout; PREFIX and DESTDIR as for any other program.
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package $(BUILD)/pairloom_VERSION_ARCH.deb.
package: build
	@rm -f $(BUILD)/pairloom_*.deb && cd $(BUILD) && cpack -G DEB

# Installs the package on this machine, tries it and removes it again (as root; skipped otherwise).
package-test: package
	@sh packaging/package-test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
