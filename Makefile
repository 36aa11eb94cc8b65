# Thin wrappers over the CMake presets (CMakePresets.json holds every build setting). Every target
# configures its build tree when needed.
#   make run     build and run the driver (CPU mode)
#   make test    build everything and run the whole test suite (CPU mode)
#   make bench   build and run the benchmarks; JSON results in build/bench/
#   make cuda    CUDA mode: compile, device-link and run its tests in build-cuda/
#   make asan    the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make tsan    the test suite under ThreadSanitizer (TSAN_LABELS=util|random for some suites)
#   make strict  the test suite with device memory closed to host code (CPU mode)
#   make fuzz    the libFuzzer targets (clang) for FUZZ_SECONDS each, or FUZZ_RUNS fixed inputs
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
CTEST_FLAGS ?= -j $(JOBS)

# configure(dir, preset): configure a build tree once; later builds let CMake re-check itself.
define configure
	@if [ ! -f $(1)/CMakeCache.txt ]; then cmake --preset $(2) $(GENERATOR); fi
endef

.PHONY: run test bench cuda asan tsan strict clean

run:
	$(call configure,build,cpu)
	cmake --build --preset cpu -j $(JOBS) --target zazavid_driver
	./build/bin/zazavid

test:
	$(call configure,build,cpu)
	cmake --build --preset cpu -j $(JOBS)
	ctest --preset cpu $(CTEST_FLAGS)

bench:
	$(call configure,build,cpu)
	cmake --build --preset cpu -j $(JOBS) --target run_bench

cuda:
	$(call configure,build-cuda,cuda)
	cmake --build --preset cuda -j $(JOBS)
	ctest --preset cuda $(CTEST_FLAGS)

asan:
	$(call configure,build-asan,asan)
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan $(CTEST_FLAGS)

TSAN_LABELS ?=
tsan:
	$(call configure,build-tsan,tsan)
	cmake --build --preset tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan $(CTEST_FLAGS) \
	  $(if $(TSAN_LABELS),-L '$(TSAN_LABELS)',)

strict:
	$(call configure,build-strict,strict)
	cmake --build --preset strict -j $(JOBS)
	ctest --preset strict $(CTEST_FLAGS)

# Fuzzing hunts for inputs that break the array reader and the mesher; FUZZ_RUNS=N runs the
# seeds and N inputs from a fixed seed instead (the same inputs every time, as CI does).
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
.PHONY: fuzz
fuzz:
	$(call configure,build-fuzz,fuzz)
	cmake --build --preset fuzz -j $(JOBS) --target zazavid_fuzz_ndarray_reader \
	  zazavid_fuzz_sampled_mesher zazavid_fuzz_function_mesher zazavid_fuzz_mesh_files \
	  zazavid_fuzz_counter_fills
	scripts/run_fuzz.sh build-fuzz $(FUZZ_SECONDS) $(JOBS) $(FUZZ_RUNS)

clean:
	rm -rf build build-cuda build-asan build-tsan build-strict build-fuzz

# make rngquality: dieharder on raw streams from the library (a measurement, not a gate);
# logs and a markdown summary in build/rngquality/.
.PHONY: rngquality
rngquality:
	$(call configure,build,cpu)
	cmake --build build -j $(JOBS) --target zazavid
	scripts/rngquality.sh build

# make accuracy: the complex functions, matrices and vectors against mpmath at 256 bits (a
# measurement, not a gate; needs pip install mpmath); markdown tables on standard output.
.PHONY: accuracy
accuracy:
	$(call configure,build,cpu)
	cmake --build build -j $(JOBS) --target zazavid_accuracy
	python3 scripts/zazavid_accuracy.py --helper build/bin/zazavid_accuracy --by-region
