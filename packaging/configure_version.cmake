# cmake -DIN=<file> -DOUT=<file> -DVERSION=<x.y.z> -P configure_version.cmake
# Copies IN to OUT with every @VERSION@ replaced.
cmake_minimum_required(VERSION 3.25)
file(READ ${IN} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
file(WRITE ${OUT} "${text}")
