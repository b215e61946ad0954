package com.pellor.device;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/** The device class whose natives the bridge registers, recording the events it is sent. */
public class FpDevice {
    private long mNativeContext;

    public FpDevice() {
        native_setup(new WeakReference<FpDevice>(this));
    }

    /** One call of postEventFromNative, with the name of the thread that made it. */
    public static final class Event {
        public final Object ref;
        public final int what;
        public final int arg1;
        public final int arg2;
        public final Object obj;
        public final String thread;

        Event(Object ref, int what, int arg1, int arg2, Object obj) {
            this.ref = ref;
            this.what = what;
            this.arg1 = arg1;
            this.arg2 = arg2;
            this.obj = obj;
            this.thread = Thread.currentThread().getName();
        }
    }

    private static final List<Event> sEvents = new ArrayList<>();
    /** An event with this message is recorded, then refused with an exception. */
    public static volatile int sThrowOn = Integer.MIN_VALUE;

    private static void postEventFromNative(Object ref, int what, int arg1, int arg2, Object obj) {
        synchronized (sEvents) {
            sEvents.add(new Event(ref, what, arg1, arg2, obj));
            sEvents.notifyAll();
        }
        if (what == sThrowOn) {
            throw new IllegalStateException("event " + what + " refused");
        }
    }

    /** Waits up to `millis` for `count` recorded events, then hands out and forgets all. */
    public static Event[] takeEvents(int count, long millis) throws InterruptedException {
        final long end = System.currentTimeMillis() + millis;
        synchronized (sEvents) {
            for (long left = millis; sEvents.size() < count && left > 0; left = end - System.currentTimeMillis()) {
                sEvents.wait(left);
            }
            final Event[] events = sEvents.toArray(new Event[0]);
            sEvents.clear();
            return events;
        }
    }

    public native void native_setup(Object weakThis);
    public native void native_release();
    public native int query();
    public native int register();
    public native int cancelRegister();
    public native int resetRegister();
    public native int saveRegister(int index);
    public native int setMode(int mode);
    public native int recognize();
    public native int delete(int index);
    public native String getInfo();
    public native int checkPassword(String password);
    public native int getPermission(String token);
    public native int changePassword(String oldPassword, String newPassword);
    public native int cancelRecognize();
    public native int sendScreenState(int state);
    public native byte[] SendCmd(int cmd, byte[] data);
}
