package android.view;

import android.graphics.Rect;
import java.util.Map;
import org.virelune.device.Device;

/** The game's view; its visible frame follows the profile's "screen". */
public class View {
    public void getWindowVisibleDisplayFrame(Rect outRect) {
        Device.fault(View.class, "getWindowVisibleDisplayFrame");
        Map<String, Object> screen = Device.section("screen");
        long width = Device.integer(screen, "width", 1080);
        long height = Device.integer(screen, "height", 2400);
        long visible = Device.integer(screen, "visible_height", height);
        outRect.set(0, 0, (int) width, (int) visible);
    }
}
