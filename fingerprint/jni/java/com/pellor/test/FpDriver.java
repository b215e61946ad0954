package com.pellor.test;

/** Loads the bridge from Java, so that the VM ties it to this class's loader. */
public final class FpDriver {
    private FpDriver() {}

    public static void load(String path) {
        System.load(path);
    }
}
