# Thin wrapper over the two CMake builds. `make build`, `make test`, `make demo`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)
WINDIR := $(abspath $(BUILD)/windows)
LINDIR := $(abspath $(BUILD)/linux)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build windows linux test demo bench install package clean

all: build

build: linux

windows:
	cmake -S . -B $(WINDIR) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64-i686.cmake) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDIR) -j $(JOBS)

linux: windows
	cmake -S . -B $(LINDIR) -DSTOWKIT_WINDOWS_DIR=$(WINDIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(LINDIR) -j $(JOBS)

test: build
	cd $(LINDIR) && ctest --output-on-failure -j $(JOBS) --timeout 1500

demo: build
	bash scripts/demo.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

# The native builder, its manual page and the README below $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(LINDIR) --prefix "$(PREFIX)"

# A Debian package in $(BUILD): apt-get install ./$(BUILD)/stowkit_*.deb
package: build
	cd $(LINDIR) && cpack -G DEB -B $(abspath $(BUILD))/package
	cp $(abspath $(BUILD))/package/stowkit_*.deb $(BUILD)/

clean:
	rm -rf $(BUILD)
