# Thin wrappers over CMake. Every target configures its build tree when needed.
#   make run     build and run the driver (CPU mode)
#   make test    build everything and run the whole test suite (CPU mode)
#   make bench   build and run the benchmarks; JSON results in build/bench/
#   make cuda    CUDA mode: compile, device-link and run its tests in build-cuda/
#   make asan    the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make strict  the test suite with device memory closed to host code (CPU mode)
, := ,
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

# configure(dir, flags): configure a build tree once; later calls let CMake re-check itself.
define configure
	@if [ ! -f $(1)/CMakeCache.txt ]; then cmake -S . -B $(1) $(GENERATOR) $(2); fi
endef

.PHONY: run test bench cuda asan strict clean

run:
	$(call configure,build,)
	cmake --build build -j $(JOBS) --target zazavid_driver
	./build/bin/zazavid

test:
	$(call configure,build,)
	cmake --build build -j $(JOBS)
	ctest --test-dir build $(CTEST_FLAGS)

bench:
	$(call configure,build,)
	cmake --build build -j $(JOBS) --target run_bench

cuda:
	$(call configure,build-cuda,-DZAZAVID_CUDA=ON)
	cmake --build build-cuda -j $(JOBS)
	ctest --test-dir build-cuda $(CTEST_FLAGS)

asan:
	$(call configure,build-asan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAZAVID_SANITIZE=address$(,)undefined -DZAZAVID_BUILD_BENCH=OFF)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan $(CTEST_FLAGS)

strict:
	$(call configure,build-strict,-DZAZAVID_STRICT_DEVICE_MEMORY=ON -DZAZAVID_BUILD_BENCH=OFF)
	cmake --build build-strict -j $(JOBS)
	ctest --test-dir build-strict $(CTEST_FLAGS)

clean:
	rm -rf build build-cuda build-asan build-strict

# make rngquality: dieharder on raw streams from the library (a measurement, not a gate);
# logs and a markdown summary in build/rngquality/.
.PHONY: rngquality
rngquality:
	$(call configure,build,)
	cmake --build build -j $(JOBS) --target zazavid
	scripts/rngquality.sh build
