# Top-level driver. `make test` and `make run` do all set-up on a fresh
# Debian 12 machine: missing packages are installed first.

# The Lua the build links: lua5.1 (the default) or luajit. Each has its own
# build folders, so both can be built side by side.
LUA ?= lua5.1
ifeq ($(LUA),lua5.1)
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
LUA_DEPS   :=
else ifeq ($(LUA),luajit)
BUILD      ?= build-luajit
BUILD_ASAN ?= build-luajit-asan
BUILD_FUZZ ?= build-luajit-fuzz
LUA_DEPS   := libluajit-5.1-dev luajit
else
$(error LUA must be lua5.1 or luajit, not '$(LUA)')
endif
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

CMAKE_FLAGS ?= -G Ninja
# Kept when CMAKE_FLAGS is given on the command line.
override CMAKE_FLAGS += -DTESSARK_LUA=$(LUA)

.PHONY: all deps configure build test test-asan run bench fuzz install package clean

all: build

deps:
	@bash scripts/install-deps.sh $(LUA_DEPS)

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A test that hangs fails after TEST_TIMEOUT seconds instead of holding up the run.
TEST_TIMEOUT ?= 600

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

$(BUILD_ASAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTESSARK_SANITIZE=ON -DTESSARK_BENCH=OFF

test-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

# Builds only the command and the plug-ins it loads, then says what it runs.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target tessark lua_script_plugin value_channel
	@echo "tessark run examples/01-values/scene.toml --frames 3: one row a frame, one column a script channel (group/name)"
	@$(BUILD)/bin/tessark run examples/01-values/scene.toml --frames 3

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	$(BUILD)/bin/tessark_bench --json $(BUILD)/bench.json $(BENCH_ARGS)

fuzz:
	@bash scripts/install-deps.sh clang-14 libclang-rt-14-dev $(LUA_DEPS)
	cmake -S . -B $(BUILD_FUZZ) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTESSARK_FUZZ=ON -DTESSARK_BENCH=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the install, named for the Lua: $(BUILD)/package/tessark-$(LUA)_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)

# --- reliability: the fuzz targets for a short time, the tests under valgrind

FUZZ_SECONDS ?= 30

.PHONY: fuzz-smoke memcheck

# Every fuzz target for FUZZ_SECONDS over its seeds in fuzz/corpus/<target>;
# fails on any finding (the input is kept in $(BUILD_FUZZ)/fuzz-findings).
fuzz-smoke: fuzz
	bash fuzz/smoke.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# Every test program of $(BUILD) under valgrind memcheck, in parallel: any
# error or definite or indirect leak fails (tests/reliability/Memcheck.cmake
# says what is left out and why).
memcheck: build
	@bash scripts/install-deps.sh valgrind
	cmake -DBUILD=$(BUILD) -DOUT=$(abspath $(BUILD))/memcheck \
	  -DRUNNER=$(abspath tests)/reliability/memcheck-run.sh -P tests/reliability/Memcheck.cmake
	ctest --test-dir $(BUILD)/memcheck --output-on-failure -j $(JOBS) --timeout $$(( $(TEST_TIMEOUT) * 3 ))
