# Thin wrapper over the CMake builds: the Windows programs, the native builder with the tests,
# and the fuzz targets (clang). `make build`, `make test`, `make demo`, `make bench`, `make fuzz`.
BUILD ?= build
JOBS ?= $(shell nproc)
WINDIR := $(abspath $(BUILD)/windows)
LINDIR := $(abspath $(BUILD)/linux)
FUZZDIR := $(abspath $(BUILD)/fuzz)
# Seconds of fuzzing per target in `make fuzz`; FUZZ_TARGETS picks some (default: all);
# FUZZ_JOBS targets at once (default: one per processor, up to the number of targets).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_JOBS ?=
# Warnings are errors in CI (which sets CI=true) or with WERROR=ON.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build windows linux fuzzers test demo bench fuzz install package clean

all: build

build: linux fuzzers

windows:
	cmake -S . -B $(WINDIR) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64-i686.cmake) -DCMAKE_BUILD_TYPE=Release \
	  -DSTOWKIT_WERROR=$(WERROR)
	cmake --build $(WINDIR) -j $(JOBS)

linux: windows
	cmake -S . -B $(LINDIR) -DSTOWKIT_WINDOWS_DIR=$(WINDIR) -DCMAKE_BUILD_TYPE=Release \
	  -DSTOWKIT_WERROR=$(WERROR) -DSTOWKIT_FUZZ_DIR=$(FUZZDIR)
	cmake --build $(LINDIR) -j $(JOBS)

# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer needs clang.
fuzzers: windows
	cmake -S . -B $(FUZZDIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DSTOWKIT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWKIT_WINDOWS_DIR=$(WINDIR)
	cmake --build $(FUZZDIR) -j $(JOBS) --target fuzzers

test: build
	cd $(LINDIR) && ctest --output-on-failure -j $(JOBS) --timeout 1500

demo: build
	bash scripts/demo.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS, side by side, from the seeds the test suite makes;
# corpora grow in build/fuzz/work/corpus/, findings land in build/fuzz/work/findings/.
fuzz: build
	cd $(LINDIR) && ctest -R '^fuzz_seeds$$' --output-on-failure
	python3 tests/fuzz/run_fuzzer.py --seconds $(FUZZ_SECONDS) --list $(LINDIR)/fuzzers.txt \
	  --work $(FUZZDIR)/work $(if $(FUZZ_JOBS),--jobs $(FUZZ_JOBS)) $(FUZZ_TARGETS)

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
