# The two set-up commands: `make run` and `make test`. Both install what they need first.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 600
CLANG      ?= clang-16
CLANGXX    ?= clang++-16
CMAKE_ARGS ?=

.PHONY: all bootstrap configure build run test fuzz-build fuzz bench tsan asan format clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone: the tests and benchmarks are built by `make test`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target avelin
	@if [ -x $(BUILD)/shell/avelin ]; then exec $(BUILD)/shell/avelin $(ARGS); \
	else echo "Avelin's desktop program is not built yet: only the core libraries and their tests exist. Run 'make test'." >&2; exit 1; fi

fuzz-build: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DAVELIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(CLANG) -DCMAKE_CXX_COMPILER=$(CLANGXX) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# The fuzz targets are part of the ordinary build as seed-replaying tests; the clang
# libFuzzer build is only for `make fuzz`.
# Twice as many entries as CPUs: the C++ suites spend much of their time waiting on their mail
# servers and programs, and the CPUs idled in their part of the run. The entries that keep the
# CPUs busy (a browser, a desktop program with its engine processes) each take one of JOBS
# `cpus` (a CTest resource), so that those run at one a CPU and the C++ suites beside them.
# Counted as two entries each instead, they waited for two entries to end at once, and the C++
# suites took every single one as it came free: no browser ran in the first minutes.
test: build
	@printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' $(JOBS) > $(abspath $(BUILD))/cpus.json
	@ctest --test-dir $(BUILD) --output-on-failure -j $$(( $(JOBS) * 2 )) --resource-spec-file $(abspath $(BUILD))/cpus.json

# Runs every fuzzer for FUZZ_SECONDS (default ten minutes each).
fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $$(cat $(BUILD)/benchmarks.txt); do \
	  bin=$$(find $(BUILD) -type f -name $$b -perm -u+x | head -n1); \
	  echo "== $$b"; $$bin || exit 1; done

# The unit tests under ThreadSanitizer.
tsan: bootstrap
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DAVELIN_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir $(TSAN_BUILD) -L unit --output-on-failure -j $(JOBS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: bootstrap
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DAVELIN_SANITIZE=address,undefined >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(ASAN_BUILD) -E fuzz_seeds --output-on-failure -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(ASAN_BUILD)
