# make demo: set-up, both builds, one conversion there and back.
# make test: set-up, then every test in the release trees, the sanitizer
#            tree, the cross-compiler check and the fuzz runs.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
GCC_DIR := build/gcc
CLANG_DIR := build/clang
SAN_DIR := build/sanitize

.PHONY: all setup build demo test test-release test-sanitize cross-check fuzz bench clean

all: build

setup:
	@sh scripts/setup.sh

$(GCC_DIR)/CMakeCache.txt:
	cmake -S . -B $(GCC_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER=g++ -DVORPEX_PROGRAM=vorpexconv

$(CLANG_DIR)/CMakeCache.txt:
	cmake -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER=clang++ -DVORPEX_PROGRAM=vorpexconv2

$(SAN_DIR)/CMakeCache.txt:
	cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DVORPEX_PROGRAM=vorpexconv \
	  -DVORPEX_SANITIZE=ON -DVORPEX_FUZZ=ON

build: setup $(GCC_DIR)/CMakeCache.txt $(CLANG_DIR)/CMakeCache.txt
	cmake --build $(GCC_DIR) -j $(JOBS)
	cmake --build $(CLANG_DIR) -j $(JOBS)

demo: build
	@sh scripts/demo.sh $(GCC_DIR)/vorpexconv tests/data/colour_420.jpg
	@echo "The programs: $(GCC_DIR)/vorpexconv (g++) and $(CLANG_DIR)/vorpexconv2 (clang++)"

test-release: build
	cd $(GCC_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(CLANG_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize: setup $(SAN_DIR)/CMakeCache.txt
	cmake --build $(SAN_DIR) -j $(JOBS)
	cd $(SAN_DIR) && ctest --output-on-failure -j $(JOBS)

cross-check: build
	sh scripts/cross_check.sh $(GCC_DIR)/vorpexconv $(CLANG_DIR)/vorpexconv2

fuzz: test-sanitize
	sh scripts/fuzz.sh $(SAN_DIR) $(FUZZ_SECONDS)

test: test-release test-sanitize cross-check fuzz

bench: build
	sh scripts/bench.sh $(GCC_DIR)

clean:
	rm -rf build
