package android.content.pm;

/** A signing certificate, as its bytes. */
public class Signature {
    private final byte[] bytes;

    public Signature(byte[] bytes) { this.bytes = bytes.clone(); }

    public byte[] toByteArray() {
        org.virelune.device.Device.fault(Signature.class, "toByteArray");
        return bytes.clone();
    }
}
