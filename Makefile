# Front door of the build. `make demo` and `make test` work as the first command on a
# fresh Debian machine: both install what they need first.
JOBS ?= $(shell nproc)

.PHONY: all deps host windows test test-host test-wine test-asan demo bench fuzz agree package power-sweep clean

all: host windows

deps:
	@scripts/install-deps

build/host/CMakeCache.txt:
	cmake --preset host

build/windows/CMakeCache.txt:
	cmake --preset windows

host: deps build/host/CMakeCache.txt
	cmake --build build/host -j $(JOBS)

windows: deps build/windows/CMakeCache.txt
	cmake --build build/windows -j $(JOBS)

# Host tests and the tests of the real Windows programs under Wine.
test: host windows
	ctest --test-dir build/host --output-on-failure -j $(JOBS)

test-host: host
	ctest --test-dir build/host --output-on-failure -j $(JOBS) -LE '^(wine.*|wmi_wine|images)$$'

# The demo builds only the lab, optimised, in build/demo; the build's own output goes to
# build/demo.log and is shown only when the build fails. GCC 12 warns falsely of overlapping
# copies in optimised string concatenation (-Wrestrict), so that warning is off here.
demo: deps
	@mkdir -p build
	@if [ ! -x build/demo/veltamoor-lab ]; then echo "Building the lab (build/demo, log in build/demo.log)..."; fi
	@{ [ -f build/demo/CMakeCache.txt ] || cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict; } >build/demo.log 2>&1 && \
	  cmake --build build/demo -j $(JOBS) --target veltamoor-lab >>build/demo.log 2>&1 || { cat build/demo.log; exit 1; }
	@build/demo/veltamoor-lab demo

# The installer and the portable program in dist/, signed when VELTAMOOR_SIGN_PFX and
# VELTAMOOR_SIGN_PASSWORD are set (see the README's "Install").
package: windows
	scripts/package

# Benchmarks of a Release build against the host's own tools; not part of `make test`.
bench: deps windows
	JOBS=$(JOBS) bench/run

# The host tests under AddressSanitizer and UndefinedBehaviorSanitizer (no Wine suites).
test-asan: deps
	@[ -f build/host-asan/CMakeCache.txt ] || cmake --preset host-asan
	cmake --build build/host-asan -j $(JOBS)
	ctest --preset host-asan -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (clang's libFuzzer with ASan and UBSan); one summary
# line per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

# The agreement check on a Release build: generated layouts, every offered amount scheduled,
# carried out by the executor at a simulated restart and compared with the plan; ends with
# one summary line. AGREE_LAYOUTS=14000 gives more than 10,000 resizes.
AGREE_LAYOUTS ?= 14000
agree: deps
	@mkdir -p build
	@[ -f build/agree/CMakeCache.txt ] || cmake -S . -B build/agree -DCMAKE_BUILD_TYPE=Release >build/agree.log 2>&1 || { cat build/agree.log; exit 1; }
	@cmake --build build/agree -j $(JOBS) --target veltamoor-agree >build/agree.log 2>&1 || { cat build/agree.log; exit 1; }
	@build/agree/veltamoor-agree --layouts $(AGREE_LAYOUTS) --jobs $(JOBS)

# The executor's power-cut sweep in full: a cut after every write of every setup, and again at
# every write of the run that resumes the first few (`make test` runs a sample of it).
power-sweep: host
	VELTA_POWER_SWEEP=full build/host/test_executor_power

clean:
	rm -rf build
