# Thin wrapper over the two CMake builds. `make build`, `make test`, `make demo`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)
WINDIR := $(abspath $(BUILD)/windows)
LINDIR := $(abspath $(BUILD)/linux)
# Warnings are errors in CI (which sets CI=true) or with WERROR=ON.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

.PHONY: all build windows linux test demo bench clean

all: build

build: linux

windows:
	cmake -S . -B $(WINDIR) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64-i686.cmake) -DCMAKE_BUILD_TYPE=Release \
	  -DSTOWKIT_WERROR=$(WERROR)
	cmake --build $(WINDIR) -j $(JOBS)

linux: windows
	cmake -S . -B $(LINDIR) -DSTOWKIT_WINDOWS_DIR=$(WINDIR) -DCMAKE_BUILD_TYPE=Release \
	  -DSTOWKIT_WERROR=$(WERROR)
	cmake --build $(LINDIR) -j $(JOBS)

test: build
	cd $(LINDIR) && ctest --output-on-failure -j $(JOBS) --timeout 1500

demo: build
	bash scripts/demo.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
